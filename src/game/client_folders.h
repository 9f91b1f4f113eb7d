#pragma once
// The client folders, worked out once at start-up. Nothing here creates a
// folder, touches a file (beyond testing for one), fails or logs.
//
// Environment variables count as given only when set, valid UTF-8 and
// non-empty; a given value is taken as a path unchanged.
//   QELVARN_CLIENT_CACHE_ROOT  replaces the per-user client folder (and the
//                              fallback folder beside the program)
//   QELVARN_CLIENT_ROOT        replaces the root of the wotlk client
#include <filesystem>
#include <optional>
#include <string_view>

namespace qelvarn {

// The client folders fixed at start-up; built once, never changed.
struct ClientRoots {
  std::filesystem::path wotlk_root;        // the folder that holds the wotlk "Wow.exe"
  std::filesystem::path user_client_root;  // base of the other expansions' client folders
  std::filesystem::path config_dir;        // base of the per-preset game settings

  bool operator==(const ClientRoots&) const = default;
};

// The per-user client folder: QELVARN_CLIENT_CACHE_ROOT when given, otherwise
// roaming application data (or "." when unknown) joined with the application
// identifier and "client-cache".
std::filesystem::path resolve_user_client_root();

// The folder beside the program used when the shell cannot name its resource
// folder: QELVARN_CLIENT_CACHE_ROOT when given, otherwise the executable's
// folder joined with "client-cache", or the relative "client-cache".
std::filesystem::path fallback_client_cache_root();

// The client left in the old location: `base`/client-cache/`name` when it
// holds a regular file "Wow.exe"; nullopt otherwise (also when the file
// cannot be examined).
std::optional<std::filesystem::path> find_legacy_client(const std::filesystem::path& base, std::string_view name);

// wotlk_root = QELVARN_CLIENT_ROOT when given, otherwise user_client_root
// joined with "wotlk"; the two folders are kept as handed in.
ClientRoots resolve_client_roots(const std::filesystem::path& user_client_root, std::filesystem::path config_dir);

}  // namespace qelvarn

#pragma once
// The client folders, worked out once at start-up from the settings. Nothing
// here touches a file (beyond testing for one) or logs; only
// create_client_folder creates folders.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace qelvarn {

// The client-folder settings (see app/settings.h): each replaces a built-in
// folder when present.
struct ClientRootSettings {
  std::optional<std::filesystem::path> wotlk_root;    // QELVARN_CLIENT_ROOT
  std::optional<std::filesystem::path> tbc_root;      // QELVARN_TBC_ROOT, the launch's tbc folder
  std::optional<std::filesystem::path> vanilla_root;  // QELVARN_VANILLA_ROOT, the launch's vanilla folder

  bool operator==(const ClientRootSettings&) const = default;
};

// The client folders fixed at start-up; built once, never changed.
struct ClientRoots {
  std::filesystem::path wotlk_root;        // the folder that holds the wotlk "Wow.exe"
  std::filesystem::path user_client_root;  // base of the other expansions' client folders
  std::filesystem::path config_dir;        // base of the per-preset game settings
  // The launch's own overrides for tbc and vanilla (the client status and the
  // download do not use them).
  std::optional<std::filesystem::path> tbc_root;
  std::optional<std::filesystem::path> vanilla_root;

  bool operator==(const ClientRoots&) const = default;
};

// The per-user client folder: `client_cache_root` (the setting) when present,
// otherwise `roaming_app_data` (or "." when unknown) joined with
// `app_identifier` (the program's settings folder) and "client-cache".
std::filesystem::path resolve_user_client_root(const std::optional<std::filesystem::path>& client_cache_root,
                                               const std::optional<std::filesystem::path>& roaming_app_data,
                                               std::string_view app_identifier);

// The folder beside the program used when the shell cannot name its resource
// folder: `client_cache_root` (the setting) when present, otherwise the
// executable's folder joined with "client-cache", or the relative
// "client-cache".
std::filesystem::path fallback_client_cache_root(const std::optional<std::filesystem::path>& client_cache_root);

// The client left in the old location: `base`/client-cache/`name` when it
// holds a regular file "Wow.exe"; nullopt otherwise (also when the file
// cannot be examined).
std::optional<std::filesystem::path> find_legacy_client(const std::filesystem::path& base, std::string_view name);

// wotlk_root = the setting when present, otherwise user_client_root joined
// with "wotlk"; the two folders are kept as handed in, the tbc and vanilla
// overrides copied.
ClientRoots resolve_client_roots(const std::filesystem::path& user_client_root, std::filesystem::path config_dir,
                                 const ClientRootSettings& settings = {});

// Creates `dir` with any missing parents (an existing folder is left as it
// is). The default client folders lie inside the program's settings folder
// `config_dir`, which also holds the session: when `dir` is inside it, the
// settings folder is created first, owner-only (0700), so it is owner-only
// whichever command happens to create it first. Other folders get the usual
// 0755 (less the umask).
Status<IoError> create_client_folder(const std::filesystem::path& config_dir, const std::filesystem::path& dir);

}  // namespace qelvarn

#include "game/client_folders.h"

#include <string>
#include <system_error>

#include "app/app_identity.h"
#include "platform/env.h"
#include "platform/folders.h"

namespace qelvarn {
namespace {

constexpr const char* kClientFolder = "client-cache";

}  // namespace

std::filesystem::path resolve_user_client_root() {
  if (auto given = platform::given_env("QELVARN_CLIENT_CACHE_ROOT")) return std::filesystem::path(*given);
  std::filesystem::path base = platform::roaming_app_data().value_or(std::filesystem::path("."));
  return base / std::string(kAppIdentifier) / kClientFolder;
}

std::filesystem::path fallback_client_cache_root() {
  if (auto given = platform::given_env("QELVARN_CLIENT_CACHE_ROOT")) return std::filesystem::path(*given);
  if (auto exe = platform::current_exe(); exe && exe->has_parent_path()) return exe->parent_path() / kClientFolder;
  return std::filesystem::path(kClientFolder);
}

std::optional<std::filesystem::path> find_legacy_client(const std::filesystem::path& base, std::string_view name) {
  std::filesystem::path folder = base / kClientFolder / std::filesystem::path(std::string(name));
  std::error_code ec;
  if (std::filesystem::is_regular_file(folder / "Wow.exe", ec) && !ec) return folder;
  return std::nullopt;
}

ClientRoots resolve_client_roots(const std::filesystem::path& user_client_root, std::filesystem::path config_dir) {
  ClientRoots roots;
  if (auto given = platform::given_env("QELVARN_CLIENT_ROOT")) roots.wotlk_root = std::filesystem::path(*given);
  else roots.wotlk_root = user_client_root / "wotlk";
  roots.user_client_root = user_client_root;
  roots.config_dir = std::move(config_dir);
  return roots;
}

}  // namespace qelvarn

/*
 * Works out where client folders live and creates them. resolve_user_client_root gives the
 * per-user base, or fallback_client_cache_root gives the one beside the program;
 * resolve_client_roots then places wotlk under that base unless a setting overrides it.
 * find_legacy_client checks the old client-cache layout. create_client_folder uses is_within to
 * decide whether the settings folder must first be made owner-only.
 */
#include "game/client_folders.h"

#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/path_bytes.h"
#include "platform/file_info.h"
#include "platform/folders.h"

namespace qelvarn {
namespace {

constexpr const char* kClientFolder = "client-cache";

}  // namespace

std::filesystem::path resolve_user_client_root(const std::optional<std::filesystem::path>& client_cache_root,
                                               const std::optional<std::filesystem::path>& roaming_app_data,
                                               std::string_view app_identifier) {
  if (client_cache_root) return *client_cache_root;
  // With neither a setting nor a roaming folder the result is the relative
  // "./{app_identifier}/client-cache", so it depends on the working folder.
  std::filesystem::path base = roaming_app_data.value_or(std::filesystem::path("."));
  return base / platform::path_from_utf8(app_identifier) / kClientFolder;
}

std::filesystem::path fallback_client_cache_root(const std::optional<std::filesystem::path>& client_cache_root) {
  if (client_cache_root) return *client_cache_root;
  // A current_exe that fails, or a path with no parent, falls through to the relative
  // "client-cache".
  if (auto exe = platform::current_exe(); exe && exe->has_parent_path()) return exe->parent_path() / kClientFolder;
  return std::filesystem::path(kClientFolder);
}

std::optional<std::filesystem::path> find_legacy_client(const std::filesystem::path& base, std::string_view name) {
  std::filesystem::path folder = base / kClientFolder / platform::path_from_utf8(name);
  // The true follows a link; a folder named Wow.exe, or an entry that cannot be examined, yields
  // nullopt.
  auto kind = platform::entry_kind(folder / "Wow.exe", true);
  if (kind && *kind == platform::EntryKind::File) return folder;
  return std::nullopt;
}

ClientRoots resolve_client_roots(const std::filesystem::path& user_client_root, std::filesystem::path config_dir,
                                 const ClientRootSettings& settings) {
  ClientRoots roots;
  roots.wotlk_root = settings.wotlk_root ? *settings.wotlk_root : user_client_root / "wotlk";
  roots.user_client_root = user_client_root;
  roots.config_dir = std::move(config_dir);
  roots.tbc_root = settings.tbc_root;
  roots.vanilla_root = settings.vanilla_root;
  return roots;
}

namespace {

// True when `inner` is `outer` or lies below it, by their absolute,
// lexically normal forms.
bool is_within(const std::filesystem::path& outer, const std::filesystem::path& inner) {
  std::error_code ec;
  auto o = std::filesystem::absolute(outer, ec).lexically_normal();
  // If either path cannot be made absolute the answer is no, so `dir` is then created shared
  // without touching config_dir.
  if (ec) return false;
  auto i = std::filesystem::absolute(inner, ec).lexically_normal();
  if (ec) return false;
  // Walks outer's components, and inner may be longer. For example, outer /cfg and inner
  // /cfg/client-cache/wotlk give true, while inner /cfgx gives false because "cfgx" differs from
  // "cfg".
  auto oi = o.begin(), ii = i.begin();
  for (; oi != o.end(); ++oi, ++ii) {
    if (oi->empty()) continue;  // the trailing "" of "a/b/"
    if (ii == i.end() || *oi != *ii) return false;
  }
  return true;
}

}  // namespace

Status<IoError> create_client_folder(const std::filesystem::path& config_dir, const std::filesystem::path& dir) {
  if (!config_dir.empty() && is_within(config_dir, dir)) {
    // A failure here is returned and `dir` is not attempted; on success the call below finds
    // config_dir already made owner-only.
    if (auto made = platform::create_dirs(config_dir, platform::kOwnerOnlyFolder); !made) return made;
  }
  return platform::create_dirs(dir, platform::kSharedFolder);
}

}  // namespace qelvarn

/*
 * Computes the two folders every shell names alike: the configuration folder as the optional
 * roaming folder joined with the identifier, and the resource folder as the running executable's
 * parent.
 */
#include "shell/shell.h"
#include "platform/path_bytes.h"

#include "platform/folders.h"

namespace qelvarn::shell_paths {

Result<std::filesystem::path, std::string> app_config_dir(const std::optional<std::filesystem::path>& roaming_app_data,
                                                          std::string_view identifier) {
  if (!roaming_app_data) return Err(std::string("unknown path"));
  return *roaming_app_data / platform::path_from_utf8(identifier);
}

Result<std::filesystem::path, std::string> resource_dir() {
  auto exe = platform::current_exe();
  // A path with no parent folder fails the same way as a missing executable path.
  if (!exe || !exe->has_parent_path()) return Err(std::string("unknown path"));
  return exe->parent_path();
}

}  // namespace qelvarn::shell_paths

/*
 * Finds the program's configuration folder and resource folder from platform folder lookups,
 * giving "unknown path" when a lookup yields nothing.
 */
#include "platform/shell.h"

#include "platform/folders.h"

namespace qelvarn::shell_paths {

Result<std::filesystem::path, std::string> app_config_dir(std::string_view identifier) {
  auto base = platform::roaming_app_data();
  if (!base) return Err(std::string("unknown path"));
  return *base / std::string(identifier);
}

Result<std::filesystem::path, std::string> resource_dir() {
  auto exe = platform::current_exe();
  // The resource folder is the one holding the running executable.
  if (!exe || !exe->has_parent_path()) return Err(std::string("unknown path"));
  return exe->parent_path();
}

}  // namespace qelvarn::shell_paths

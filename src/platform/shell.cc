#include "platform/shell.h"

#include <cstdlib>
#include <system_error>

namespace qelvarn::shell_paths {

Result<std::filesystem::path, std::string> app_config_dir(std::string_view identifier) {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return Err(std::string("unknown path"));
    base = std::filesystem::path(home) / ".config";
  }
  return base / std::string(identifier);
}

Result<std::filesystem::path, std::string> resource_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Err(ec.message());
  if (!exe.has_parent_path()) return Err(std::string("unknown path"));
  return exe.parent_path();
}

}  // namespace qelvarn::shell_paths

/*
 * Finds per-user folders on Linux from the process environment: the XDG configuration folder or
 * ~/.config, the application's folder inside it, and the running program's file. home_dir prefers
 * $HOME and falls back to the password database entry for the real user id. An empty or relative
 * value at any step yields nullopt.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "app/app_identity.h"

namespace qelvarn::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;  // a relative value is ignored, as the XDG rules say
  return p;
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  // sysconf returns -1 when it has no size to suggest; a 16384-byte buffer is then used for
  // getpwuid_r.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir || !*pw.pw_dir)
    return std::nullopt;
  std::filesystem::path p(pw.pw_dir);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data() {
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return xdg;
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> app_config_dir() {
  auto roaming = roaming_app_data();
  if (!roaming) return std::nullopt;
  return *roaming / std::string(kAppIdentifier);
}

std::optional<std::filesystem::path> current_exe() {
  std::error_code ec;
  // /proc/self/exe is a symbolic link that the kernel keeps to the running program's file.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

}  // namespace qelvarn::platform

/*
 * Computes the Linux folders from environment values the caller hands in, rather than reading the
 * environment here. Roaming data is XDG_CONFIG_HOME when that value is absolute, otherwise the
 * home folder joined with .config. The home folder comes from the HOME value, or else from the
 * password database entry for getuid(). local_app_data always gives nullopt. current_exe wraps
 * current_program_file and turns an error or an empty path into nullopt.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

namespace qelvarn::platform {
namespace {

std::optional<std::filesystem::path> absolute(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path p(*value);
  if (!p.is_absolute()) return std::nullopt;  // a relative value is ignored, as the XDG rules say
  return p;
}

std::optional<std::filesystem::path> home_dir(const std::optional<std::string>& home) {
  if (auto p = absolute(home)) return p;
  // A non-positive hint (no limit known) falls back to a 16384-byte buffer.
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

std::optional<std::filesystem::path> roaming_app_data(const std::optional<std::string>& xdg_config_home,
                                                      const std::optional<std::string>& home) {
  if (auto xdg = absolute(xdg_config_home)) return xdg;
  if (auto h = home_dir(home)) return *h / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> local_app_data() { return std::nullopt; }

Result<std::filesystem::path, IoError> current_program_file() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // A failure to read /proc/self/exe keeps its error code inside the IoError.
  if (ec) return Err(IoError::from_error_code(ec));
  return p;
}

std::optional<std::filesystem::path> current_exe() {
  auto p = current_program_file();
  if (!p || p->empty()) return std::nullopt;
  return std::move(p).value();
}

}  // namespace qelvarn::platform

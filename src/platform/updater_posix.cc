#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/updater_platform.h"

namespace qelvarn::platform {
namespace {

Status<IoError> write_all(int fd, std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(IoError::last_os_error());
    }
    if (n == 0) return Err(IoError::custom(IoError::Kind::WriteZero, "failed to write whole buffer"));
    done += static_cast<size_t>(n);
  }
  return Unit{};
}

}  // namespace

Result<std::filesystem::path, IoError> current_program_file() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Err(IoError::from_error_code(ec));
  return p;
}

Status<IoError> replace_program_file(const std::filesystem::path& target, std::span<const uint8_t> content) {
  struct stat st{};
  if (::stat(target.c_str(), &st) != 0) return Err(IoError::last_os_error());
  if (!S_ISREG(st.st_mode))
    return Err(IoError::custom(IoError::Kind::InvalidInput, "the program file is not a regular file: " + target.string()));

  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return Err(IoError::last_os_error());
  auto fail = [&](IoError e) -> Status<IoError> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmpl.c_str());
    return Err(std::move(e));
  };
  if (auto w = write_all(fd, content); !w) return fail(std::move(w.error()));
  if (::fchmod(fd, st.st_mode & 07777) != 0) return fail(IoError::last_os_error());
  if (::fsync(fd) != 0) return fail(IoError::last_os_error());
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return fail(IoError::last_os_error());
  if (::rename(tmpl.c_str(), target.c_str()) != 0) return fail(IoError::last_os_error());
  // Make the rename itself durable; a failure here no longer undoes it.
  auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Unit{};
}

IoError restart_program(const std::filesystem::path& program) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < cmdline.size()) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.emplace_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) args.push_back(program.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return IoError::last_os_error();
}

}  // namespace qelvarn::platform

/*
 * Handles the POSIX side of the updater. replace_program_file checks that the target is a regular
 * file, then passes the bytes to write_file_replacing with the target's permission bits.
 * restart_program rebuilds the arguments from /proc/self/cmdline, marks descriptors from 3 upward
 * close-on-exec and execs the program. Marking tries close_range first, then falls back to listing
 * /proc/self/fd, or to walking every number below the open-file limit.
 * remove_replaced_program_file has nothing to do here.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/close_on_exec_posix.h"
#include "platform/updater_platform.h"

namespace qelvarn::platform {

Status<IoError> replace_program_file(const std::filesystem::path& target, std::span<const uint8_t> content) {
  struct stat st{};
  if (::stat(target.c_str(), &st) != 0) return Err(IoError::last_os_error());
  if (!S_ISREG(st.st_mode))
    return Err(IoError::custom(IoError::Kind::InvalidInput, "the program file is not a regular file: " + display_path(target)));

  // A hidden temporary beside the program, with the program's permission bits.
  std::string_view bytes(reinterpret_cast<const char*>(content.data()), content.size());
  // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits; a mode of 0100755 gives 0755.
  return write_file_replacing(target, bytes, static_cast<std::filesystem::perms>(st.st_mode & 07777), ".", true);
}

namespace {

void set_close_on_exec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

void mark_close_on_exec_by_listing(int lowest) {
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
      int fd = -1;
      const char* end = e->d_name + std::strlen(e->d_name);
      auto [ptr, ec] = std::from_chars(e->d_name, end, fd);
      // Skips names that are not a whole decimal number, such as "." and "..", numbers below
      // `lowest`, and the listing's own descriptor.
      if (ec != std::errc() || ptr != end || fd < lowest || fd == own) continue;
      set_close_on_exec(fd);
    }
    ::closedir(dir);
    return;
  }
  // No /proc: every number the process could have open.
  rlimit lim{};
  long top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                 ? static_cast<long>(lim.rlim_cur)
                 : 65536;
  // An infinite or unreadable limit falls back to 65536, and the walk is capped at 1048576
  // numbers.
  if (top > (1L << 20)) top = 1L << 20;
  for (long fd = lowest; fd < top; ++fd) set_close_on_exec(static_cast<int>(fd));
}

void mark_close_on_exec_from(int lowest) {
#ifdef CLOSE_RANGE_CLOEXEC
  // Marks the whole range from `lowest` up in one call; on any failure the listing does it one
  // descriptor at a time.
  if (::close_range(static_cast<unsigned>(lowest), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  mark_close_on_exec_by_listing(lowest);
}

IoError restart_program(const std::filesystem::path& program) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // The file holds the arguments, each ended by NUL: "prog\0-v\0" gives {"prog", "-v"}. The npos
  // case takes a last piece that has no NUL.
  while (start < cmdline.size()) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.emplace_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  // An unreadable or empty cmdline still gives execv an argv[0]: the program's path.
  if (args.empty()) args.push_back(program.native());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Starts from 3, so standard input, output and error stay inherited.
  mark_close_on_exec_from(3);
  ::execv(program.c_str(), argv.data());
  // execv returns only on failure, leaving its cause in errno.
  return IoError::last_os_error();
}

void remove_replaced_program_file() {}

}  // namespace qelvarn::platform

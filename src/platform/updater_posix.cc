#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/updater_platform.h"

namespace qelvarn::platform {

Status<IoError> replace_program_file(const std::filesystem::path& target, std::span<const uint8_t> content) {
  struct stat st{};
  if (::stat(target.c_str(), &st) != 0) return Err(IoError::last_os_error());
  if (!S_ISREG(st.st_mode))
    return Err(IoError::custom(IoError::Kind::InvalidInput, "the program file is not a regular file: " + target.string()));

  // A hidden temporary beside the program, with the program's permission bits.
  std::string_view bytes(reinterpret_cast<const char*>(content.data()), content.size());
  return write_file_replacing(target, bytes, st.st_mode & 07777, ".", true);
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

#pragma once
// Test helper: things a hostile user plants where the program expects a small
// regular file (a FIFO, a link to an endless device, a huge sparse file), and
// a guard that turns a reader stuck on a FIFO into a test failure instead of
// a hung test binary.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

namespace qelvarn::testing {

enum class Planted { Fifo, DevZeroLink, HugeSparseFile };

inline std::string planted_name(Planted p) {
  switch (p) {
    case Planted::Fifo: return "FIFO";
    case Planted::DevZeroLink: return "link to /dev/zero";
    case Planted::HugeSparseFile: return "4 GiB sparse file";
  }
  return {};
}

inline void plant(Planted p, const std::filesystem::path& path) {
  switch (p) {
    case Planted::Fifo: ::mkfifo(path.c_str(), 0600); break;
    case Planted::DevZeroLink: std::filesystem::create_symlink("/dev/zero", path); break;
    case Planted::HugeSparseFile: {
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      (void)::ftruncate(fd, off_t{4} << 30);
      ::close(fd);
      break;
    }
  }
}

// Runs `fn` and reports whether it returned within five seconds. When it did
// not and `path` is a FIFO, a writer opens and closes it so that a reader
// blocked in open() or read() gets free and the test can end.
inline bool returns_promptly(const std::function<void()>& fn, const std::filesystem::path& path) {
  auto done = std::async(std::launch::async, fn);
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
  done.wait();
  return false;
}

}  // namespace qelvarn::testing

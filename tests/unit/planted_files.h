#pragma once
// Test helper: things a hostile user plants where the program expects a small
// regular file (a FIFO, a link to an endless device, a huge sparse file), and
// a guard that turns a reader stuck on a FIFO into a test failure instead of
// a hung test binary. FIFOs and /dev/zero are POSIX things: on Windows only
// the huge file can be planted (plantable() says which).
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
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

inline bool plantable(Planted p) {
#ifdef _WIN32
  return p == Planted::HugeSparseFile;
#else
  (void)p;
  return true;
#endif
}

inline void plant(Planted p, const std::filesystem::path& path) {
  switch (p) {
#ifndef _WIN32
    case Planted::Fifo: ::mkfifo(path.c_str(), 0600); break;
    case Planted::DevZeroLink: std::filesystem::create_symlink("/dev/zero", path); break;
#else
    case Planted::Fifo:
    case Planted::DevZeroLink: break;
#endif
    case Planted::HugeSparseFile: {
      { std::ofstream(path, std::ios::binary | std::ios::trunc); }
      std::filesystem::resize_file(path, std::uintmax_t{4} << 30);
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
#ifndef _WIN32
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
#else
  (void)path;
#endif
  done.wait();
  return false;
}

}  // namespace qelvarn::testing

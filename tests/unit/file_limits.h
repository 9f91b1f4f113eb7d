#pragma once
// Test helper: caps the size of files this process may write, so that a
// write fails part-way (EFBIG) even for root, like a full disk would. POSIX
// only: Windows has no such limit (kFileSizeLimits says whether there is).
#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>

namespace qelvarn::testing {

inline constexpr bool kFileSizeLimits = true;

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace qelvarn::testing
#else
namespace qelvarn::testing {
inline constexpr bool kFileSizeLimits = false;
inline constexpr const char* kNoFileSizeLimits = "Windows has no per-process file size limit to fail a write with";
}  // namespace qelvarn::testing
#endif

#pragma once
// A lock that other processes see: an exclusive lock on a lock file, held
// while the FileLock lives. Two program instances (or two threads of one)
// that lock the same file never hold it at once.
//
// The lock file is created when missing (owner-only) and never removed; its
// content is not used. Something planted at its name that is not a regular
// file (a FIFO, a device, a folder) is refused, never waited on. Any thread.
#include <chrono>
#include <filesystem>
#include <memory>

#include "base/error.h"
#include "base/result.h"

namespace qelvarn::platform {

class FileLock {
 public:
  // Waits until the lock on `path` is held, for at most `limit`. Failures:
  // the system's error opening the file, InvalidInput "not a regular file",
  // or Other "lock held by another process: {path}" once `limit` has passed.
  static Result<FileLock, IoError> acquire(const std::filesystem::path& path,
                                           std::chrono::milliseconds limit = std::chrono::seconds(60));

  FileLock(FileLock&&) noexcept;
  FileLock& operator=(FileLock&&) noexcept;
  ~FileLock();  // lets go of the lock

  struct Handle;

 private:
  explicit FileLock(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace qelvarn::platform

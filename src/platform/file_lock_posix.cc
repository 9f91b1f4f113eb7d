#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/utf8.h"
#include "platform/unique_fd_posix.h"

namespace qelvarn::platform {

struct FileLock::Handle {
  UniqueFd fd;  // closing it lets go of the lock
};

FileLock::FileLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;

Result<FileLock, IoError> FileLock::acquire(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  // O_NONBLOCK: a FIFO at the name must not stall the opening; O_NOFOLLOW:
  // the lock is the file itself, never what a planted link names.
  int raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (raw < 0) return Err(IoError::last_os_error());
  auto handle = std::make_unique<Handle>();
  handle->fd.reset(raw);
  struct stat st {};
  if (::fstat(raw, &st) != 0) return Err(IoError::last_os_error());
  if (!S_ISREG(st.st_mode)) return Err(IoError::custom(IoError::Kind::InvalidInput, "not a regular file"));

  const auto end = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(raw, LOCK_EX | LOCK_NB) == 0) return FileLock(std::move(handle));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Err(IoError::last_os_error());
    if (std::chrono::steady_clock::now() >= end)
      return Err(IoError::custom(IoError::Kind::Other, "lock held by another process: " + display_path(path)));
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(50)) pause *= 2;
  }
}

}  // namespace qelvarn::platform

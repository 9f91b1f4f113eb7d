/*
 * Implements FileLock with a byte-range lock. acquire opens or creates the lock file itself
 * without following a reparse point and refuses anything other than a plain disk file. It then
 * tries LockFileEx without waiting, sleeping 1, 2, 4 and so on up to 64 ms between tries, until it
 * succeeds or `limit` passes. The lock lasts as long as the handle in Handle.
 */
#include "platform/file_lock.h"

#include <windows.h>

#include <thread>

#include "base/utf8.h"
#include "platform/windows_error.h"
#include "platform/windows_paths.h"

namespace qelvarn::platform {

struct FileLock::Handle {
  detail::UniqueHandle file;  // closing it lets go of the lock
};

FileLock::FileLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;

Result<FileLock, IoError> FileLock::acquire(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  // FILE_FLAG_OPEN_REPARSE_POINT: the lock is the file itself, never what a
  // planted link names. Other processes may open it too: the lock is the
  // byte range below, not the sharing mode.
  HANDLE h = ::CreateFileW(detail::wide_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Err(detail::windows_error(::GetLastError()));
  auto handle = std::make_unique<Handle>();
  handle->file.reset(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return Err(detail::windows_error(::GetLastError()));
  // A link at the name was opened itself and carries the reparse attribute, so it is refused here
  // along with folders, pipes and devices.
  if (::GetFileType(h) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return Err(IoError::custom(IoError::Kind::InvalidInput, "not a regular file"));

  const auto end = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    OVERLAPPED whole{};
    // Offset 0 and a length of MAXDWORD in both halves cover the whole range, so two lockers
    // always conflict whatever the file's size. LOCKFILE_FAIL_IMMEDIATELY makes the call return at
    // once.
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
      return FileLock(std::move(handle));
    const DWORD err = ::GetLastError();
    // Only a lock held elsewhere, or a pending result, leads to another try; any other failure
    // ends acquire at once.
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) return Err(detail::windows_error(err));
    // The deadline is checked after a failed try, so a limit of zero still tries once.
    if (std::chrono::steady_clock::now() >= end)
      return Err(IoError::custom(IoError::Kind::Other, "lock held by another process: " + display_path(path)));
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(50)) pause *= 2;
  }
}

}  // namespace qelvarn::platform

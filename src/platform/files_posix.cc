/*
 * Implements the file facilities with raw POSIX calls: whole-file reads, size-bounded reads,
 * creating directories with or without their missing parents, and replacing a file by writing a
 * uniquely named temporary file beside it and renaming that file over the target. Every read and
 * write loop retries on EINTR. Each opened descriptor is held in a UniqueFd, so an early error
 * return closes it. write_file_replacing builds the temporary file's name from
 * detail::random_name_suffix and path_from_bytes, and writes the data through write_all_fd.
 */
#include "platform/files.h"
#include "platform/path_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/files_posix.h"
#include "platform/unique_fd_posix.h"

namespace qelvarn::platform {
namespace {

// True only when stat succeeds (following symbolic links) and the entry is a directory; any stat
// failure counts as not a directory.
bool is_dir(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using Fd = UniqueFd;


}  // namespace

Status<IoError> write_all_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(IoError::last_os_error());
    }
    // If write accepted zero bytes while data remains, the loop would spin forever, so that case
    // is reported as WriteZero.
    if (n == 0) return Err(IoError::custom(IoError::Kind::WriteZero, "failed to write whole buffer"));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Unit{};
}

std::optional<std::filesystem::perms> regular_file_perms(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Keeps the permission, setuid, setgid and sticky bits (07777) and drops the file-type bits of
  // st_mode.
  return static_cast<std::filesystem::perms>(st.st_mode & 07777);
}

Result<std::string, IoError> read_file(const std::filesystem::path& path) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return Err(IoError::last_os_error());
  Fd fd(raw);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(IoError::last_os_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string, IoError> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO without a writer returns at once instead of
  // waiting for one; for a regular file the flag changes nothing.
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (raw < 0) return Err(IoError::last_os_error());
  Fd fd(raw);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return Err(IoError::last_os_error());
  if (S_ISDIR(st.st_mode)) return Err(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return Err(IoError::custom(IoError::Kind::InvalidInput, "not a regular file"));
  auto too_large = [max_bytes] {
    return IoError::custom(IoError::Kind::InvalidData, "file is larger than " + std::to_string(max_bytes) + " bytes");
  };
  // A negative size, or one above max_bytes, is refused before any read; with max_bytes 100, a
  // 150-byte file fails here.
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) return Err(too_large());
  std::string out;
  // The reservation uses the size checked above, so it never exceeds max_bytes.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // One byte beyond the bound tells a file that grew past it.
    std::size_t want = std::min(sizeof buf, max_bytes + 1 - out.size());
    ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(IoError::last_os_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // With max_bytes 100, want is at most 101. A file that grew to 101 bytes after fstat ends here
    // with the same too-large error.
    if (out.size() > max_bytes) return Err(too_large());
  }
  return out;
}

Status<IoError> create_dirs(const std::filesystem::path& dir, std::filesystem::perms perms) {
  const auto mode = static_cast<mode_t>(perms & std::filesystem::perms::mask);
  // An empty path, or one that already is a directory, succeeds without creating anything.
  if (dir.empty() || is_dir(dir)) return Unit{};
  if (::mkdir(dir.c_str(), mode) == 0) return Unit{};
  int err = errno;
  // ENOENT means a parent is missing. The parents are made recursively with the same perms,
  // stopping at a root whose parent is itself, and then mkdir is tried once more.
  if (err == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
    auto parent = create_dirs(dir.parent_path(), perms);
    if (!parent) return parent;
    if (::mkdir(dir.c_str(), mode) == 0) return Unit{};
    err = errno;
  }
  if (is_dir(dir)) return Unit{};  // made by someone else meanwhile
  // The error reported comes from the last mkdir of this directory, not from the recursive calls.
  return Err(IoError::from_errno(err));
}

Status<IoError> create_dir(const std::filesystem::path& dir, std::filesystem::perms perms) {
  if (::mkdir(dir.c_str(), static_cast<mode_t>(perms & std::filesystem::perms::mask)) != 0)
    return Err(IoError::last_os_error());
  return Unit{};
}

Status<IoError> write_file_replacing(const std::filesystem::path& target, std::string_view data,
                                     std::filesystem::perms perms, const std::string& temp_prefix, bool exact_perms) {
  const auto mode = static_cast<mode_t>(perms & std::filesystem::perms::mask);
  const std::filesystem::path folder = target.parent_path();
  const std::string base = temp_prefix + target.filename().native() + ".tmp.";
  std::filesystem::path tmp;
  int raw = -1;
  // Up to 100 names are tried. Only EEXIST moves on to another name; any other open error returns
  // at once.
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    tmp = folder / path_from_bytes(base + detail::random_name_suffix());
    // O_EXCL makes the open fail if the name already exists, so an existing file is never opened
    // or truncated. The mode given here is still reduced by the umask.
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (raw < 0 && errno != EEXIST) return Err(IoError::last_os_error());
  }
  if (raw < 0) return Err(IoError::from_errno(EEXIST));
  Fd fd(raw);
  // Every failure after the temporary file exists unlinks it, so no stray file is left beside the
  // target.
  auto fail = [&](IoError e) -> Status<IoError> {
    ::unlink(tmp.c_str());
    return Err(std::move(e));
  };

  // fchmod sets the mode exactly, undoing the umask, but only when the caller asks for exact
  // permissions.
  if (exact_perms && ::fchmod(fd.get(), mode) != 0) return fail(IoError::last_os_error());
  if (auto w = write_all_fd(fd.get(), data); !w) return fail(std::move(w).error());
  // The data reaches the disk before the rename, so the target never names a file whose content is
  // incomplete.
  if (::fsync(fd.get()) != 0) return fail(IoError::last_os_error());
  if (fd.close() != 0) return fail(IoError::last_os_error());
  // rename swaps in the new file in one step, so readers of the target see either the old file or
  // the new one.
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(IoError::last_os_error());

  // Make the rename itself durable; a failure here changes nothing for readers.
  int dirfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd >= 0) {
    (void)::fsync(dirfd);
    ::close(dirfd);
  }
  return Unit{};
}

}  // namespace qelvarn::platform

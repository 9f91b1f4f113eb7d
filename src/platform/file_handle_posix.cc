/*
 * Realises File and Folder over POSIX descriptors, each held by a UniqueFd inside a heap-allocated
 * Handle, so a moved-from or default object has no Handle. Folder works through the *at calls
 * relative to its own descriptor and uses O_NOFOLLOW, so a link where a folder or new file is
 * expected is refused. Both create_replacing methods share create_replacing_at: File's runs
 * relative to the current folder (AT_FDCWD), and Folder's relative to the open folder. Every
 * method except is_open and close dereferences handle_, so it needs an opened object.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/files_posix.h"
#include "platform/unique_fd_posix.h"

namespace qelvarn::platform {
namespace {

// perms::mask is 07777, so the set-id and sticky bits pass too. The umask applies inside openat or
// mkdirat.
mode_t mode_of(std::filesystem::perms perms) { return static_cast<mode_t>(perms & std::filesystem::perms::mask); }

// Someone may plant the name again between the unlink and the creation; the
// exclusive creation then fails and the round is repeated a few times.
Result<int, IoError> create_replacing_at(int dir_fd, const char* name, mode_t mode) {
  // err starts as EEXIST so the first round runs. After 8 rounds lost to a re-planted name, EEXIST
  // is returned. Any other open error ends the loop at once, and a folder at the name makes
  // unlinkat fail, returning that error with the folder left in place.
  int err = EEXIST;
  for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt) {
    if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) return Err(IoError::last_os_error());
    // O_CREAT with O_EXCL fails when anything, even a dangling link, holds the name, so nothing is
    // ever opened through it.
    int fd = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    err = errno;
  }
  return Err(IoError::from_errno(err));
}

}  // namespace

struct File::Handle {
  UniqueFd fd;
};

File::File() = default;
File::File(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;

// False for a default or moved-from File (no Handle) and after close.
bool File::is_open() const { return handle_ && handle_->fd; }

Result<File, IoError> File::open_read(const std::filesystem::path& path) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return Err(IoError::last_os_error());
  auto h = std::make_unique<Handle>();
  h->fd.reset(raw);
  return File(std::move(h));
}

Result<File, IoError> File::create_replacing(const std::filesystem::path& path, std::filesystem::perms perms) {
  auto fd = create_replacing_at(AT_FDCWD, path.c_str(), mode_of(perms));
  if (!fd) return Err(std::move(fd).error());
  auto h = std::make_unique<Handle>();
  h->fd.reset(*fd);
  return File(std::move(h));
}

Result<std::uint64_t, IoError> File::size() const {
  struct stat st {};
  if (::fstat(handle_->fd.get(), &st) != 0) return Err(IoError::last_os_error());
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t, IoError> File::read_at(void* buf, std::size_t len, std::uint64_t offset) const {
  for (;;) {
    // pread neither uses nor moves the descriptor's offset, which is the write position. EINTR is
    // retried.
    ssize_t n = ::pread(handle_->fd.get(), buf, len, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Err(IoError::last_os_error());
  }
}

bool File::read_exact_at(void* buf, std::size_t len, std::uint64_t offset) const {
  auto* b = static_cast<unsigned char*>(buf);
  while (len > 0) {
    auto n = read_at(b, len, offset);
    // Short reads only continue the loop. Both 0 (end of file) and an error give false.
    if (!n || *n == 0) return false;
    b += *n;
    len -= *n;
    offset += *n;
  }
  return true;
}

Status<IoError> File::write_all(std::string_view data) { return write_all_fd(handle_->fd.get(), data); }

Status<IoError> File::write_all(std::span<const std::string> pieces) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  // Empty pieces are skipped, so a writev that returns 0 really made no progress.
  for (const auto& c : pieces)
    if (!c.empty()) iov.push_back(iovec{const_cast<char*>(c.data()), c.size()});
  std::size_t first = 0;
  while (first < iov.size()) {
    // No more than IOV_MAX entries go into one call; the rest follow in later rounds.
    const int count = static_cast<int>(std::min<std::size_t>(iov.size() - first, IOV_MAX));
    ssize_t n = ::writev(handle_->fd.get(), iov.data() + first, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(IoError::last_os_error());
    }
    if (n == 0) return Err(IoError::custom(IoError::Kind::WriteZero, "failed to write whole buffer"));
    auto left = static_cast<std::size_t>(n);
    while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    if (left > 0) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return Unit{};
}

Status<IoError> File::extend_to(std::uint64_t offset) {
  const int fd = handle_->fd.get();
  // ftruncate sets the length to exactly `offset`, and lseek then puts the write position there.
  if (::ftruncate(fd, static_cast<off_t>(offset)) != 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
    return Err(IoError::last_os_error());
  return Unit{};
}

Status<IoError> File::close() {
  // A File without a Handle has nothing to close.
  if (!handle_) return Unit{};
  if (handle_->fd.close() != 0) return Err(IoError::last_os_error());
  return Unit{};
}

struct Folder::Handle {
  UniqueFd fd;
};

Folder::Folder() = default;
Folder::Folder(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;
Folder::~Folder() = default;

bool Folder::is_open() const { return handle_ && handle_->fd; }

Result<Folder, IoError> Folder::open(const std::filesystem::path& path) {
  int raw = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return Err(IoError::last_os_error());
  auto h = std::make_unique<Handle>();
  h->fd.reset(raw);
  return Folder(std::move(h));
}

Result<Folder, IoError> Folder::open_child(const std::string& name, std::filesystem::perms perms) const {
  const int dir = handle_->fd.get();
  // EEXIST is let through, and openat then judges what holds the name: O_DIRECTORY refuses a file
  // (ENOTDIR) and O_NOFOLLOW a link (ELOOP).
  if (::mkdirat(dir, name.c_str(), mode_of(perms)) != 0 && errno != EEXIST) return Err(IoError::last_os_error());
  int raw = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return Err(IoError::last_os_error());
  auto h = std::make_unique<Handle>();
  h->fd.reset(raw);
  return Folder(std::move(h));
}

bool Folder::has_entry(const std::string& name) const {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes a dangling link count. Any fstatat failure, not only a missing name,
  // gives false.
  return ::fstatat(handle_->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<File, IoError> Folder::create_replacing(const std::string& name, std::filesystem::perms perms) const {
  // Same steps as File::create_replacing, but relative to this folder's descriptor.
  auto fd = create_replacing_at(handle_->fd.get(), name.c_str(), mode_of(perms));
  if (!fd) return Err(std::move(fd).error());
  auto h = std::make_unique<File::Handle>();
  h->fd.reset(*fd);
  return File(std::move(h));
}

}  // namespace qelvarn::platform

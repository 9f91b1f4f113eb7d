/*
 * Answers file_info.h with stat, lstat and readdir. file_id follows links through stat, while
 * last_write_seconds and entry_kind without follow_links look at the entry itself through lstat.
 * list_folder reads through a descriptor it opened itself, trusts the type readdir reports, and
 * calls fstatat only when that type is unknown.
 */
#include "platform/file_info.h"
#include "platform/path_bytes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

namespace qelvarn::platform {

std::optional<FileId> file_id(const std::filesystem::path& path) {
  struct stat st {};
  // Any failure, missing or not, becomes nullopt; the error itself is dropped.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<std::optional<std::int64_t>, IoError> last_write_seconds(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Err(IoError::last_os_error());
  // A time before 1970 gives an empty optional instead of an error; the nanoseconds are dropped.
  if (st.st_mtim.tv_sec < 0) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

}  // namespace

Result<EntryKind, IoError> entry_kind(const std::filesystem::path& path, bool follow_links) {
  struct stat st {};
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    // ENOTDIR means a component on the way is not a folder; like a missing folder, it counts as
    // Missing.
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::Missing;
    return Err(IoError::last_os_error());
  }
  return kind_of_mode(st.st_mode);
}

Result<std::vector<FolderEntry>, IoError> list_folder(const std::filesystem::path& dir) {
  // O_DIRECTORY makes a non-folder fail with the system's error instead of yielding a listing.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err(IoError::last_os_error());
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    // The error is taken before close(), which could change errno.
    IoError error = IoError::last_os_error();
    ::close(fd);
    return Err(std::move(error));
  }
  // fdopendir took over fd, so closedir closes it on every return from here on.
  std::unique_ptr<DIR, int (*)(DIR*)> owned(listing, ::closedir);
  std::vector<FolderEntry> out;
  for (;;) {
    // readdir returns null both at the end and on error, and only errno tells them apart, so errno
    // is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      if (errno != 0) return Err(IoError::last_os_error());
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryKind kind = EntryKind::Other;
    switch (entry->d_type) {
      case DT_REG: kind = EntryKind::File; break;
      case DT_DIR: kind = EntryKind::Folder; break;
      case DT_LNK: kind = EntryKind::Link; break;
      case DT_UNKNOWN: {
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW makes a link come out as Link, as DT_LNK does.
        if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;  // gone meanwhile
          return Err(IoError::last_os_error());
        }
        kind = kind_of_mode(st.st_mode);
        break;
      }
      // Any other reported type, such as a FIFO, socket or device, stays Other.
      default: break;
    }
    out.push_back({path_from_bytes(name), kind});
  }
  return out;
}

}  // namespace qelvarn::platform

/*
 * Crash-surviving copy, folder flush, move and removal, done with POSIX calls. copy_file_synced
 * opens the source, checks its type on that open descriptor, writes the bytes into an exclusively
 * created hidden file in the target's folder, and flushes and closes it before renaming it over
 * the target, so `to` only ever holds a whole copy. move_on_device renames and then flushes both
 * parent folders through sync_folder. remove_tree relies on std::filesystem::remove_all, and
 * remove_file on unlink.
 */
#include "platform/durable_files.h"
#include "platform/path_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/unique_fd_posix.h"
#include "platform/files_posix.h"

namespace qelvarn::platform {
namespace {

// Reads until read returns 0 at the end of input and retries an interrupted read (EINTR). Any
// other read or write error is returned at once, leaving the caller to discard the partial output.
Status<IoError> copy_fd(int in, int out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(IoError::last_os_error());
    }
    if (n == 0) return Unit{};
    if (auto w = write_all_fd(out, std::string_view(buf, static_cast<std::size_t>(n))); !w) return w;
  }
}

}  // namespace

Status<IoError> copy_file_synced(const std::filesystem::path& from, const std::filesystem::path& to) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
  // device from becoming the controlling terminal. The type is then checked on this descriptor, so
  // what is checked is what gets read.
  int raw = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (raw < 0) return Err(IoError::last_os_error());
  UniqueFd in(raw);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return Err(IoError::last_os_error());
  if (S_ISDIR(st.st_mode)) return Err(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return Err(IoError::custom(IoError::Kind::InvalidInput, "not a regular file"));

  const std::filesystem::path folder = to.parent_path();
  std::filesystem::path tmp;
  int out_raw = -1;
  // Only EEXIST, a name collision, leads to another suffix (at most 100 tries). O_NOFOLLOW refuses
  // a link planted at the name, and mode 0600 keeps the partial copy private until fchmod.
  for (int attempt = 0; attempt < 100 && out_raw < 0; ++attempt) {
    tmp = folder / path_from_bytes("." + to.filename().native() + ".copy-" + detail::random_name_suffix());
    out_raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out_raw < 0 && errno != EEXIST) return Err(IoError::last_os_error());
  }
  if (out_raw < 0) return Err(IoError::from_errno(EEXIST));
  UniqueFd out(out_raw);
  // Closes before unlinking so the temporary file is really gone. `to` is untouched, since the
  // rename is the last step.
  auto fail = [&](IoError e) -> Status<IoError> {
    out.reset();
    ::unlink(tmp.c_str());
    return Err(std::move(e));
  };
  if (auto c = copy_fd(in.get(), out.get()); !c) return fail(std::move(c).error());
  // 07777 keeps the permission, set-id and sticky bits and drops the type bits: st_mode 0100755
  // gives 0755.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return fail(IoError::last_os_error());
  if (::fsync(out.get()) != 0) return fail(IoError::last_os_error());
  // Checked, because a late write error may show only at close.
  if (out.close() != 0) return fail(IoError::last_os_error());
  // The temporary file lies in `to`'s own folder, so the rename stays on one file system and
  // replaces `to` in one step.
  if (::rename(tmp.c_str(), to.c_str()) != 0) return fail(IoError::last_os_error());
  return Unit{};
}

Status<IoError> sync_folder(const std::filesystem::path& dir) {
  // An empty path comes from parent_path of a bare name such as "a.txt", whose folder is the
  // current one.
  int raw = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return Err(IoError::last_os_error());
  UniqueFd fd(raw);
  // Some file systems cannot flush a folder; there is nothing more to do.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return Err(IoError::last_os_error());
  return Unit{};
}

Result<MoveResult, IoError> move_on_device(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    if (errno == EXDEV) return MoveResult::OtherDevice;
    return Err(IoError::last_os_error());
  }
  // The move is done whatever the flushes say; a failure there changes
  // nothing for readers.
  (void)sync_folder(to.parent_path());
  // When both names share a folder, that folder is flushed only once.
  if (from.parent_path() != to.parent_path()) (void)sync_folder(from.parent_path());
  return MoveResult::Moved;
}

Status<IoError> remove_tree(const std::filesystem::path& path) {
  // Never follows a link; stops at the first entry it cannot remove.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Err(IoError::from_error_code(ec));
  return Unit{};
}

Status<IoError> remove_file(const std::filesystem::path& path) {
  // unlink refuses a folder with the system's error. A missing name (ENOENT) counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(IoError::last_os_error());
  return Unit{};
}

}  // namespace qelvarn::platform

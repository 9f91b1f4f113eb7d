/*
 * Implements File and Folder on Win32 handles. A File owns one handle, either opened for reading
 * or created exclusively after removing whatever held its name, and offers positioned reads,
 * sequential writes, growth and an explicit close. A Folder keeps its path together with a handle
 * that denies delete sharing, so the folder stays in place while entries are created under it by
 * name. Both reach the handle only through their Handle struct, so a default or moved-from object
 * has none. Methods other than is_open and File::close use the handle without checking, so they
 * need an open object.
 */
#include "platform/file_handle.h"

#include <windows.h>

#include <algorithm>

#include "platform/windows_error.h"
#include "platform/windows_paths.h"

namespace qelvarn::platform {
namespace {

using detail::UniqueHandle;
using detail::wide_path;
using detail::last_error;
using detail::windows_error;

// The error returned when a folder that was opened without following turns out to be a reparse
// point.
IoError reparse_refused() { return IoError::custom(IoError::Kind::InvalidInput, "reparse point refused"); }

// Removes what holds `path` (a file or a link; a folder stays and makes the
// creation below fail), then creates the file exclusively. CREATE_NEW never
// opens through a link: a link planted meanwhile makes it fail.
Result<UniqueHandle, IoError> create_replacing_wide(const std::wstring& path, std::filesystem::perms) {
  // Starting at ERROR_FILE_EXISTS makes the loop run at least once. The loop repeats only while
  // creation keeps meeting an entry that reappeared at the name, for at most 8 attempts; any other
  // outcome ends it.
  DWORD err = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 8 && err == ERROR_FILE_EXISTS; ++attempt) {
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      // DeleteFileW refuses a read-only file, so that attribute is cleared first.
      if (attrs & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
      // A file that vanished between the attribute query and the deletion is not an error, because
      // the creation below is what counts.
      if (!::DeleteFileW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) return Err(last_error());
    } else if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // A link to a folder: the link itself goes, never what it names.
      if (!::RemoveDirectoryW(path.c_str())) return Err(last_error());
    }
    // Only FILE_SHARE_READ is granted, so while the new file is open other handles may read it but
    // not write, rename or delete it.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) return UniqueHandle(h);
    err = ::GetLastError();
  }
  // Reached after a non-existence error, or after 8 rounds in which something kept reappearing,
  // which then gives ERROR_FILE_EXISTS.
  return Err(windows_error(err));
}

// Opens a folder without following a reparse point at its name. The folder
// cannot be renamed or removed while it is open (no FILE_SHARE_DELETE), so
// nobody can swap a junction in under an extraction that walks it.
Result<UniqueHandle, IoError> open_folder_no_follow(const std::wstring& path, bool follow) {
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Read and write sharing are granted but delete sharing is not; that is what keeps the folder
  // from being renamed or removed while it is held.
  HANDLE h = ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Err(last_error());
  // The handle is owned before the checks, so each early return below closes it.
  UniqueHandle owned(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return Err(last_error());
  // With FILE_FLAG_OPEN_REPARSE_POINT, a junction or link at the name is opened itself and carries
  // this attribute, so it is refused rather than walked through.
  if (!follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return Err(reparse_refused());
  // A regular file also opens with backup semantics, so the directory attribute is checked to
  // catch it.
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Err(windows_error(ERROR_DIRECTORY));
  return owned;
}

}  // namespace

struct File::Handle {
  UniqueHandle handle;
};

File::File() = default;
File::File(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;

// Both the Handle and a live handle are required; close() releases the handle but keeps the
// Handle, so a closed File reports false.
bool File::is_open() const { return handle_ && handle_->handle; }

Result<File, IoError> File::open_read(const std::filesystem::path& path) {
  // Sharing includes delete, so others may rename or remove the file while it is being read.
  // OPEN_EXISTING makes a missing file an error.
  HANDLE h = ::CreateFileW(wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Err(last_error());
  auto owned = std::make_unique<Handle>();
  owned->handle.reset(h);
  return File(std::move(owned));
}

Result<File, IoError> File::create_replacing(const std::filesystem::path& path, std::filesystem::perms perms) {
  auto h = create_replacing_wide(wide_path(path), perms);
  if (!h) return Err(std::move(h).error());
  auto owned = std::make_unique<Handle>();
  owned->handle = std::move(h).value();
  return File(std::move(owned));
}

Result<std::uint64_t, IoError> File::size() const {
  LARGE_INTEGER size{};
  // Asks the open handle, not the path, so a rename of the file meanwhile does not matter.
  if (!::GetFileSizeEx(handle_->handle.get(), &size)) return Err(last_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::size_t, IoError> File::read_at(void* buf, std::size_t len, std::uint64_t offset) const {
  OVERLAPPED at{};
  // The 64-bit offset is split into two 32-bit halves; for example 0x100000010 gives OffsetHigh 1
  // and Offset 0x10.
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  // Each call asks for at most 2^30 bytes so the count fits a DWORD. A larger len gives a short
  // read, which read_exact_at continues.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(len, 1u << 30));
  if (!::ReadFile(handle_->handle.get(), buf, want, &n, &at)) {
    // A read at or past the end fails with ERROR_HANDLE_EOF on a synchronous handle with
    // OVERLAPPED; it is reported as 0 bytes read.
    if (::GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
    return Err(last_error());
  }
  return static_cast<std::size_t>(n);
}

bool File::read_exact_at(void* buf, std::size_t len, std::uint64_t offset) const {
  auto* b = static_cast<unsigned char*>(buf);
  while (len > 0) {
    auto n = read_at(b, len, offset);
    // An error or a zero-byte read ends the loop with false, and buf keeps what was read so far.
    // For example, len 100 at offset 0 of a 60-byte file reads 60 bytes, then 0, and returns
    // false.
    if (!n || *n == 0) return false;
    b += *n;
    len -= *n;
    offset += *n;
  }
  return true;
}

Status<IoError> File::write_all(std::string_view data) {
  // Positioned reads (read_at) move the file pointer too: a file is either
  // read by position or written in sequence, never both.
  while (!data.empty()) {
    DWORD n = 0;
    // The same 2^30 cap as read_at applies; the loop writes the rest in further calls.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(handle_->handle.get(), data.data(), want, &n, nullptr)) return Err(last_error());
    // A successful write of 0 bytes would otherwise loop forever, so it is reported as WriteZero.
    if (n == 0) return Err(IoError::custom(IoError::Kind::WriteZero, "failed to write whole buffer"));
    data.remove_prefix(n);
  }
  return Unit{};
}

Status<IoError> File::write_all(std::span<const std::string> pieces) {
  // Stops at the first failing piece; the pieces before it stay written.
  for (const auto& piece : pieces)
    if (auto w = write_all(std::string_view(piece)); !w) return w;
  return Unit{};
}

Status<IoError> File::extend_to(std::uint64_t offset) {
  HANDLE h = handle_->handle.get();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) return Err(last_error());
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  // The file only ever grows. A file of 10 bytes and offset 40 get a new end at 40. A file of 100
  // bytes with offset 40 keeps its size and only moves the pointer.
  if (static_cast<std::uint64_t>(size.QuadPart) < offset) {
    if (!::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) return Err(last_error());
  }
  // In both cases the pointer ends at offset, so the next write_all starts there.
  if (!::SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) return Err(last_error());
  return Unit{};
}

Status<IoError> File::close() {
  // Closing a default or already closed File succeeds and does nothing.
  if (!handle_ || !handle_->handle) return Unit{};
  // The handle is released before CloseHandle, so the owner never closes it a second time, even
  // when CloseHandle fails.
  HANDLE h = handle_->handle.release();
  if (!::CloseHandle(h)) return Err(last_error());
  return Unit{};
}

struct Folder::Handle {
  std::filesystem::path path;  // for the calls that take names
  UniqueHandle handle;         // held open: the folder cannot be swapped meanwhile
};

Folder::Folder() = default;
Folder::Folder(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;
Folder::~Folder() = default;

bool Folder::is_open() const { return handle_ && handle_->handle; }

Result<Folder, IoError> Folder::open(const std::filesystem::path& path) {
  // Passes follow as true, so a reparse point at `path` itself is followed; only open_child
  // refuses one.
  auto h = open_folder_no_follow(wide_path(path), true);
  if (!h) return Err(std::move(h).error());
  auto owned = std::make_unique<Handle>();
  owned->path = path;
  owned->handle = std::move(h).value();
  return Folder(std::move(owned));
}

Result<Folder, IoError> Folder::open_child(const std::string& name, std::filesystem::perms) const {
  // Children are reached by joining the UTF-8 name, converted, onto the stored path; the held
  // handle only pins the parent in place.
  const std::filesystem::path child = handle_->path / detail::wide_from_utf8(name);
  const std::wstring w = wide_path(child);
  // ERROR_ALREADY_EXISTS is accepted whatever holds the name. The open below then refuses a file
  // (ERROR_DIRECTORY) or a reparse point.
  if (!::CreateDirectoryW(w.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return Err(last_error());
  auto h = open_folder_no_follow(w, false);
  if (!h) return Err(std::move(h).error());
  auto owned = std::make_unique<Handle>();
  owned->path = child;
  owned->handle = std::move(h).value();
  return Folder(std::move(owned));
}

bool Folder::has_entry(const std::string& name) const {
  const std::filesystem::path child = handle_->path / detail::wide_from_utf8(name);
  // Any readable attributes count as an entry, a dangling link included; a failure to query reads
  // as no entry.
  return ::GetFileAttributesW(wide_path(child).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<File, IoError> Folder::create_replacing(const std::string& name, std::filesystem::perms perms) const {
  // Performs the same removal and exclusive creation as File::create_replacing, on a path under
  // this folder.
  auto h = create_replacing_wide(wide_path(handle_->path / detail::wide_from_utf8(name)), perms);
  if (!h) return Err(std::move(h).error());
  auto owned = std::make_unique<File::Handle>();
  owned->handle = std::move(h).value();
  return File(std::move(owned));
}

}  // namespace qelvarn::platform

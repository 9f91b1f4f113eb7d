#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <optional>

#include "platform/windows_error.h"
#include "platform/windows_paths.h"

namespace qelvarn::platform {
namespace {

using detail::UniqueHandle;
using detail::wide_path;
using detail::last_error;
using detail::windows_error;

bool is_dir(const std::filesystem::path& p) {
  const DWORD attrs = ::GetFileAttributesW(wide_path(p).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Opens for reading; other processes may go on reading, writing or
// renaming the file meanwhile, as on POSIX systems.
Result<UniqueHandle, IoError> open_for_reading(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Err(last_error());
  return UniqueHandle(h);
}

Result<std::string, IoError> read_bounded(const std::filesystem::path& path, std::optional<std::size_t> max_bytes) {
  auto opened = open_for_reading(path);
  if (!opened) return Err(std::move(opened).error());
  HANDLE h = opened->get();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return Err(last_error());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Err(windows_error(ERROR_DIRECTORY));
  if (max_bytes && ::GetFileType(h) != FILE_TYPE_DISK)
    return Err(IoError::custom(IoError::Kind::InvalidInput, "not a regular file"));
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  auto too_large = [&] {
    return IoError::custom(IoError::Kind::InvalidData, "file is larger than " + std::to_string(*max_bytes) + " bytes");
  };
  if (max_bytes && size > *max_bytes) return Err(too_large());
  std::string out;
  if (size < (1u << 30)) out.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  for (;;) {
    DWORD want = sizeof buf;
    // One byte beyond the bound tells a file that grew past it.
    if (max_bytes) want = static_cast<DWORD>(std::min<std::size_t>(sizeof buf, *max_bytes + 1 - out.size()));
    DWORD n = 0;
    if (!::ReadFile(h, buf, want, &n, nullptr)) return Err(last_error());
    if (n == 0) break;
    out.append(buf, n);
    if (max_bytes && out.size() > *max_bytes) return Err(too_large());
  }
  return out;
}

// The owner-only access list for `perms` that grant nothing to others.
struct Security {
  detail::OwnerOnlyDescriptor descriptor;
  SECURITY_ATTRIBUTES attributes{};
  SECURITY_ATTRIBUTES* get() { return descriptor ? &attributes : nullptr; }
  explicit Security(std::filesystem::perms perms) {
    if (!detail::owner_only(perms)) return;
    descriptor = detail::owner_only_descriptor();
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor.get();
    attributes.bInheritHandle = FALSE;
  }
};

}  // namespace

Result<std::string, IoError> read_file(const std::filesystem::path& path) { return read_bounded(path, std::nullopt); }

std::optional<std::filesystem::perms> regular_file_perms(const std::filesystem::path& path) {
  auto opened = open_for_reading(path);
  if (!opened) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(opened->get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      ::GetFileType(opened->get()) != FILE_TYPE_DISK)
    return std::nullopt;
  return static_cast<std::filesystem::perms>((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666);
}

Result<std::string, IoError> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  return read_bounded(path, max_bytes);
}

Status<IoError> create_dir(const std::filesystem::path& dir, std::filesystem::perms perms) {
  Security security(perms);
  if (!::CreateDirectoryW(wide_path(dir).c_str(), security.get())) return Err(last_error());
  return Unit{};
}

Status<IoError> create_dirs(const std::filesystem::path& dir, std::filesystem::perms perms) {
  if (dir.empty() || is_dir(dir)) return Unit{};
  auto made = create_dir(dir, perms);
  if (made) return Unit{};
  if (made.error().kind() == IoError::Kind::NotFound && dir.has_parent_path() && dir.parent_path() != dir &&
      dir.has_relative_path()) {
    auto parent = create_dirs(dir.parent_path(), perms);
    if (!parent) return parent;
    made = create_dir(dir, perms);
    if (made) return Unit{};
  }
  if (is_dir(dir)) return Unit{};  // made by someone else meanwhile
  return made;
}

Status<IoError> write_file_replacing(const std::filesystem::path& target, std::string_view data,
                                     std::filesystem::perms perms, const std::string& temp_prefix, bool exact_perms) {
  (void)exact_perms;  // Windows has no umask: the access list is what `perms` says either way
  const std::filesystem::path folder = target.parent_path();
  const std::wstring base = detail::wide_from_utf8(temp_prefix) + target.filename().native() + L".tmp.";
  Security security(perms);
  std::filesystem::path tmp;
  UniqueHandle file;
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    tmp = folder / (base + detail::wide_from_utf8(detail::random_name_suffix()));
    HANDLE h = ::CreateFileW(wide_path(tmp).c_str(), GENERIC_WRITE, 0, security.get(), CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) file.reset(h);
    else if (::GetLastError() != ERROR_FILE_EXISTS) return Err(last_error());
  }
  if (!file) return Err(windows_error(ERROR_FILE_EXISTS));
  auto fail = [&](IoError e) -> Status<IoError> {
    file.reset();
    ::DeleteFileW(wide_path(tmp).c_str());
    return Err(std::move(e));
  };
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(file.get(), data.data(), want, &n, nullptr)) return fail(last_error());
    if (n == 0) return fail(IoError::custom(IoError::Kind::WriteZero, "failed to write whole buffer"));
    data.remove_prefix(n);
  }
  if (!::FlushFileBuffers(file.get())) return fail(last_error());
  file.reset();
  const std::wstring from = wide_path(tmp), to = wide_path(target);
  // Permissions without the owner's write: the read-only attribute, the
  // part of the permission bits Windows keeps (a read-only file can still
  // be renamed).
  if ((perms & std::filesystem::perms::owner_write) == std::filesystem::perms::none &&
      !::SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_READONLY))
    return fail(last_error());
  auto fail_writable = [&](IoError e) {
    ::SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_NORMAL);
    return fail(std::move(e));
  };
  // Windows refuses to replace a read-only file: the attribute goes first,
  // and comes back when the file stays.
  const DWORD target_attributes = ::GetFileAttributesW(to.c_str());
  const bool target_read_only = detail::clear_read_only(to);
  // A target that is open anywhere cannot be replaced, even when it is shared
  // for deletion: a reader of the same file (another thread loading it) holds
  // it for a moment, so the move is tried again for a short while. A target
  // that another process keeps open (the game reading its settings) still
  // refuses it: the error tells, the target stays as it was and the
  // temporary file goes.
  DWORD waited_ms = 0;
  for (DWORD pause_ms = 1;; pause_ms = std::min<DWORD>(pause_ms * 2, 50)) {
    if (detail::move_file(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return Unit{};
    const DWORD error = ::GetLastError();
    static constexpr DWORD kPatienceMs = 250;
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || waited_ms >= kPatienceMs) {
      if (target_read_only) ::SetFileAttributesW(to.c_str(), target_attributes);
      return fail_writable(windows_error(error));
    }
    ::Sleep(pause_ms);
    waited_ms += pause_ms;
  }
}

}  // namespace qelvarn::platform

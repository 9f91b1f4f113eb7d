/*
 * Answers file_info.h on Win32. Identity and the followed kind come from opening the path with
 * backup semantics, so folders open too, and reading its handle information. The entry's own kind,
 * its write time and folder listings come from attribute queries and a FindFirstFileExW search.
 * Each attribute-based kind treats any reparse point as Link.
 */
#include "platform/file_info.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/windows_error.h"
#include "platform/windows_paths.h"

namespace qelvarn::platform {

std::optional<FileId> file_id(const std::filesystem::path& path) {
  // Only attributes are requested and all sharing is granted, so the open does not block others.
  // Without FILE_FLAG_OPEN_REPARSE_POINT a link is followed to what it names.
  HANDLE h = ::CreateFileW(detail::wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  detail::UniqueHandle owned(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  // The 32-bit volume serial number is widened; the file index is joined as high << 32 | low.
  return FileId{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

Result<std::optional<std::int64_t>, IoError> last_write_seconds(const std::filesystem::path& path) {
  // The entry itself: a link's own time, as lstat gives it.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(detail::wide_path(path).c_str(), GetFileExInfoStandard, &data))
    return Err(detail::windows_error(::GetLastError()));
  // FILETIME's two halves are joined into one count of 100-nanosecond ticks for the conversion.
  const std::uint64_t ticks =
      (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
  return unix_seconds_from_file_time(ticks);
}

namespace {

// ERROR_INVALID_NAME and ERROR_DIRECTORY, which arise when a component on the way is not a folder,
// count as Missing too, as ENOTDIR does on POSIX.
bool missing_error(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_DIRECTORY || code == ERROR_BAD_NETPATH;
}

EntryKind kind_of_attributes(DWORD attributes) {
  // The reparse test comes first, because a junction also has the directory attribute and must be
  // Link.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
  return EntryKind::File;
}

}  // namespace

Result<EntryKind, IoError> entry_kind(const std::filesystem::path& path, bool follow_links) {
  const std::wstring name = detail::wide_path(path);
  if (!follow_links) {
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = ::GetLastError();
      if (missing_error(code)) return EntryKind::Missing;
      return Err(detail::windows_error(code));
    }
    return kind_of_attributes(attributes);
  }
  // What a link leads to: opened through it.
  HANDLE h = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (missing_error(code)) return EntryKind::Missing;
    return Err(detail::windows_error(code));
  }
  detail::UniqueHandle owned(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return Err(detail::last_error());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
  // Once the link is followed, a handle that is not a disk file, such as a pipe or character
  // device, is Other.
  return ::GetFileType(h) == FILE_TYPE_DISK ? EntryKind::File : EntryKind::Other;
}

Result<std::vector<FolderEntry>, IoError> list_folder(const std::filesystem::path& dir) {
  // The folder is checked first: a search in something that is not a folder
  // (or a missing one) fails with its error rather than finding nothing.
  const DWORD attributes = ::GetFileAttributesW(detail::wide_path(dir).c_str());
  // A missing folder is returned as the system's error here, not as an empty list.
  if (attributes == INVALID_FILE_ATTRIBUTES) return Err(detail::last_error());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Err(detail::windows_error(ERROR_DIRECTORY));
  // The pattern goes with the long-path prefix whenever the folder's name is
  // long, so the search never falls back to another folder.
  WIN32_FIND_DATAW found{};
  // FindExInfoBasic leaves out the short names, which are not used.
  HANDLE find = ::FindFirstFileExW(detail::wide_path(dir / L"*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  std::vector<FolderEntry> out;
  if (find == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return out;  // not even "." (a volume's root)
    return Err(detail::last_error());
  }
  // Closes the search handle on every return path below.
  struct FindCloser {
    HANDLE h;
    ~FindCloser() { ::FindClose(h); }
  } closer{find};
  do {
    const std::wstring_view name = found.cFileName;
    // In a do-while loop, continue jumps to the condition, so FindNextFileW still advances past
    // "." and "..".
    if (name == L"." || name == L"..") continue;
    out.push_back({std::filesystem::path(std::wstring(name)), kind_of_attributes(found.dwFileAttributes)});
  } while (::FindNextFileW(find, &found));
  // The search ends normally only with ERROR_NO_MORE_FILES; any other failure midway discards the
  // partial list.
  if (::GetLastError() != ERROR_NO_MORE_FILES) return Err(detail::last_error());
  return out;
}

}  // namespace qelvarn::platform

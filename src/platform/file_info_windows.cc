#include "platform/file_info.h"

#include <windows.h>

#include "platform/windows_error.h"
#include "platform/windows_paths.h"

namespace qelvarn::platform {

std::optional<FileId> file_id(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(detail::wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  detail::UniqueHandle owned(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

Result<std::optional<std::int64_t>, IoError> last_write_seconds(const std::filesystem::path& path) {
  // The entry itself: a link's own time, as lstat gives it.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(detail::wide_path(path).c_str(), GetFileExInfoStandard, &data))
    return Err(detail::windows_error(::GetLastError()));
  const std::uint64_t ticks =
      (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
  return unix_seconds_from_file_time(ticks);
}

}  // namespace qelvarn::platform

#include "platform/file_info.h"

#include <sys/stat.h>

namespace qelvarn::platform {

std::optional<FileId> file_id(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<std::optional<std::int64_t>, IoError> last_write_seconds(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Err(IoError::last_os_error());
  if (st.st_mtim.tv_sec < 0) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

}  // namespace qelvarn::platform

#include "platform/durable_files.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/windows_error.h"
#include "platform/windows_paths.h"

namespace qelvarn::platform {
namespace {

using detail::UniqueHandle;
using detail::wide_path;
using detail::last_error;
using detail::windows_error;

}  // namespace

Status<IoError> copy_file_synced(const std::filesystem::path& from, const std::filesystem::path& to) {
  UniqueHandle in(::CreateFileW(wide_path(from).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (in.get() == INVALID_HANDLE_VALUE) {
    in.release();
    return Err(last_error());
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(in.get(), &info)) return Err(last_error());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Err(windows_error(ERROR_DIRECTORY));
  if (::GetFileType(in.get()) != FILE_TYPE_DISK)
    return Err(IoError::custom(IoError::Kind::InvalidInput, "not a regular file"));

  const std::filesystem::path folder = to.parent_path();
  std::filesystem::path tmp;
  UniqueHandle out;
  for (int attempt = 0; attempt < 100 && !out; ++attempt) {
    tmp = folder / (L"." + to.filename().native() + L".copy-" + detail::wide_from_utf8(detail::random_name_suffix()));
    HANDLE h = ::CreateFileW(wide_path(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h != INVALID_HANDLE_VALUE) out.reset(h);
    else if (::GetLastError() != ERROR_FILE_EXISTS) return Err(last_error());
  }
  if (!out) return Err(windows_error(ERROR_FILE_EXISTS));
  auto fail = [&](IoError e) -> Status<IoError> {
    out.reset();
    ::DeleteFileW(wide_path(tmp).c_str());
    return Err(std::move(e));
  };
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(in.get(), buf, sizeof buf, &n, nullptr)) return fail(last_error());
    if (n == 0) break;
    DWORD done = 0;
    while (done < n) {
      DWORD w = 0;
      if (!::WriteFile(out.get(), buf + done, n - done, &w, nullptr)) return fail(last_error());
      if (w == 0) return fail(IoError::custom(IoError::Kind::WriteZero, "failed to write whole buffer"));
      done += w;
    }
  }
  if (!::FlushFileBuffers(out.get())) return fail(last_error());
  out.reset();
  // The content only: a read-only attribute (what Windows keeps of the
  // permission bits) is not copied, since a read-only copy could be
  // neither replaced nor removed by the next copy. A read-only `to` loses
  // the attribute before it is replaced (Windows refuses otherwise), and
  // gets it back when it stays.
  const std::wstring target = wide_path(to);
  const DWORD target_attributes = ::GetFileAttributesW(target.c_str());
  const bool target_read_only = detail::clear_read_only(target);
  if (!detail::move_file(wide_path(tmp), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const IoError error = last_error();
    if (target_read_only) ::SetFileAttributesW(target.c_str(), target_attributes);
    return fail(error);
  }
  return Unit{};
}

Status<IoError> sync_folder(const std::filesystem::path& dir) {
  // NTFS journals its folder entries; flushing a folder handle needs write
  // access and does nothing more there. Opening it still tells a missing
  // folder, as on other systems.
  const std::filesystem::path target = dir.empty() ? std::filesystem::path(L".") : dir;
  HANDLE h = ::CreateFileW(wide_path(target).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Err(last_error());
  ::CloseHandle(h);
  return Unit{};
}

Result<MoveResult, IoError> move_on_device(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails with
  // ERROR_NOT_SAME_DEVICE and nothing is moved; the caller copies then.
  if (!detail::move_file(wide_path(from), wide_path(to), MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_NOT_SAME_DEVICE) return MoveResult::OtherDevice;
    return Err(windows_error(err));
  }
  return MoveResult::Moved;
}

Status<IoError> remove_tree(const std::filesystem::path& path) {
  // Depth first without recursion (a deep tree cannot exhaust the stack);
  // each entry is visited once, so a file that stays after a delete the
  // system reported as done (one still held open elsewhere) only makes its
  // folder's removal fail.
  struct Entry {
    std::filesystem::path path;
    bool listed = false;
  };
  std::vector<Entry> pending{{path}};
  std::optional<IoError> first;
  auto note = [&first](DWORD code) {
    if (!first) first = windows_error(code);
  };
  while (!pending.empty()) {
    if (pending.back().listed) {
      const std::wstring dir = wide_path(pending.back().path);
      pending.pop_back();
      if (!::RemoveDirectoryW(dir.c_str())) note(::GetLastError());
      continue;
    }
    const std::filesystem::path current = pending.back().path;
    const std::wstring name = wide_path(current);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) note(code);
      pending.pop_back();
      continue;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY)
      ::SetFileAttributesW(name.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    if (!folder || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // A file, or a link of either kind: the entry itself goes.
      if (!(folder ? ::RemoveDirectoryW(name.c_str()) : ::DeleteFileW(name.c_str()))) note(::GetLastError());
      pending.pop_back();
      continue;
    }
    pending.back().listed = true;
    WIN32_FIND_DATAW found{};
    HANDLE find = ::FindFirstFileExW(wide_path(current / L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
      if (::GetLastError() != ERROR_FILE_NOT_FOUND) note(::GetLastError());
      continue;
    }
    do {
      const std::wstring child = found.cFileName;
      if (child != L"." && child != L"..") pending.push_back({current / child});
    } while (::FindNextFileW(find, &found));
    if (::GetLastError() != ERROR_NO_MORE_FILES) note(::GetLastError());
    ::FindClose(find);
  }
  if (first) return Err(std::move(*first));
  return Unit{};
}

Status<IoError> remove_file(const std::filesystem::path& path) {
  const std::wstring name = wide_path(path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Unit{};
    return Err(windows_error(code));
  }
  // A link to a folder is removed as a folder; a folder itself refuses the
  // file removal.
  const bool folder_link = (attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  const bool read_only = detail::clear_read_only(name);
  if (folder_link ? ::RemoveDirectoryW(name.c_str()) : ::DeleteFileW(name.c_str()))
    return Unit{};
  const DWORD code = ::GetLastError();
  if (read_only) ::SetFileAttributesW(name.c_str(), attributes);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Unit{};
  return Err(windows_error(code));
}

}  // namespace qelvarn::platform

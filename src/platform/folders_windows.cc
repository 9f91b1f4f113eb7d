/*
 * Looks up Windows folders through the shell's known-folder API, and the program's own file
 * through GetModuleFileNameW. roaming_app_data ignores both values passed in and falls back to "."
 * when the lookup fails or gives an empty name, while local_app_data returns nullopt in those
 * cases. current_exe wraps current_program_file and turns an error or an empty path into nullopt.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "platform/folders.h"
#include "platform/windows_error.h"

namespace qelvarn::platform {

std::optional<std::filesystem::path> roaming_app_data(const std::optional<std::string>&,
                                                      const std::optional<std::string>&) {
  wchar_t* folder = nullptr;
  std::optional<std::filesystem::path> found;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder)) && folder &&
      *folder)
    found = std::filesystem::path(folder);
  ::CoTaskMemFree(folder);  // also when the call failed
  if (!found) found = std::filesystem::path(".");
  return found;
}

std::optional<std::filesystem::path> local_app_data() {
  wchar_t* folder = nullptr;
  std::optional<std::filesystem::path> found;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder)) && folder && *folder)
    found = std::filesystem::path(folder);
  ::CoTaskMemFree(folder);  // also when the call failed
  return found;
}

Result<std::filesystem::path, IoError> current_program_file() {
  // The length is unknown beforehand: grow until the name fits.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return Err(detail::windows_error(::GetLastError()));
    // A result shorter than the buffer means the name fit. A result equal to the buffer size means
    // it was cut off, so the buffer doubles: 260, 520, 1040 and so on.
    if (n < name.size()) {
      name.resize(n);
      return std::filesystem::path(name);
    }
    // Growth stops once the buffer reaches 32768 wide characters, and the call reports
    // ERROR_INSUFFICIENT_BUFFER.
    if (name.size() >= 32768) return Err(detail::windows_error(ERROR_INSUFFICIENT_BUFFER));
    name.resize(name.size() * 2);
  }
}

std::optional<std::filesystem::path> current_exe() {
  auto p = current_program_file();
  if (!p || p->empty()) return std::nullopt;
  return std::move(p).value();
}

}  // namespace qelvarn::platform

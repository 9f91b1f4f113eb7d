#pragma once
// Windows error codes and wide strings for the Windows realisations of the
// platform layer; included by *_windows.cc only.
#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace qelvarn::platform::detail {

// UTF-16 from the system as UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string utf8_from_wide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The error `code` (from GetLastError or WSAGetLastError) with the system's
// text, shown as an OS error is: "{text} (os error {code})".
inline IoError windows_error(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n ? utf8_from_wide({text, n}) : "unknown error";
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
    message.pop_back();
  IoError::Kind kind = IoError::Kind::Other;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: kind = IoError::Kind::NotFound; break;
    case ERROR_ACCESS_DENIED:
    case WSAEACCES: kind = IoError::Kind::PermissionDenied; break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: kind = IoError::Kind::AlreadyExists; break;
    case ERROR_INVALID_PARAMETER:
    case WSAEINVAL: kind = IoError::Kind::InvalidInput; break;
    default: break;
  }
  return IoError::custom(kind, message + " (os error " + std::to_string(code) + ")");
}

// The calling thread's last Windows error, as an I/O error.
inline IoError last_error() { return windows_error(::GetLastError()); }

}  // namespace qelvarn::platform::detail

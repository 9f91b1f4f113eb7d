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

// The system's text with its inserts ("%1", "%2!s!") filled by `subject`
// (what the failed call worked on; "the file" when not known): the texts
// are read without their arguments, and no raw insert reaches the user.
inline std::string fill_inserts(std::string_view text, std::string_view subject) {
  if (subject.empty()) subject = "the file";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[i + 1];
    if (next >= '1' && next <= '9') {
      std::size_t end = i + 2;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      if (end < text.size() && text[end] == '!') {
        const std::size_t close = text.find('!', end + 1);
        if (close != std::string_view::npos) end = close + 1;
      }
      out += subject;
      i = end - 1;
    } else if (next == '%' || next == '.' || next == '!') {
      out += next;
      ++i;
    } else if (next == 'n' || next == 'r' || next == 't' || next == '0') {
      if (next != '0') out += ' ';
      ++i;
    } else {
      out += '%';
    }
  }
  return out;
}

// The error `code` (from GetLastError or WSAGetLastError) with the system's
// text, shown as an OS error is: "{text} (os error {code})". The text's
// inserts name `subject` (see fill_inserts).
inline IoError windows_error(DWORD code, std::string_view subject = {}) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n ? fill_inserts(utf8_from_wide({text, n}), subject) : "unknown error";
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

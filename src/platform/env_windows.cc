#include <windows.h>

#include <string>

#include "platform/env.h"
#include "platform/windows_error.h"

namespace qelvarn::platform {

std::optional<std::string> raw_env(const char* name) {
  // Names are ASCII; the value is read as the system holds it (UTF-16) and
  // given as UTF-8.
  std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, and empty
    }
    if (n < value.size()) {
      value.resize(n);
      return detail::utf8_from_wide(value);
    }
    value.resize(n);  // n counts the terminating zero here
  }
}

}  // namespace qelvarn::platform

// A stand-in for the Windows file browser, built beside the Windows unit
// tests so that the program search finds it before the system's one: it
// writes the number of its arguments and each argument (UTF-8, one a line)
// to the file QELVARN_STANDIN_RECORD names, whole (a temporary file renamed
// into place), and ends.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* wide) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain() {
  wchar_t record[32768];
  if (!::GetEnvironmentVariableW(L"QELVARN_STANDIN_RECORD", record, 32768)) return 2;
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv) return 3;
  std::string text = std::to_string(argc - 1) + "\n";
  for (int i = 1; i < argc; ++i) text += utf8(argv[i]) + "\n";
  const std::wstring tmp = std::wstring(record) + L".tmp";
  HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 4;
  DWORD written = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(h);
  return ::MoveFileExW(tmp.c_str(), record, MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}

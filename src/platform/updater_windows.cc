#include "platform/updater_platform.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "platform/durable_files.h"
#include "platform/files.h"
#include "platform/own_process.h"
#include "platform/windows_error.h"
#include "platform/windows_paths.h"

namespace qelvarn::platform {
namespace {

// Where the running program's file waits for its removal after an update.
std::filesystem::path set_aside_name(const std::filesystem::path& program) {
  std::filesystem::path aside = program;
  aside += L".old";
  return aside;
}

}  // namespace

Status<IoError> replace_program_file(const std::filesystem::path& target, std::span<const uint8_t> content) {
  const std::wstring wide = detail::wide_path(target);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Err(detail::windows_error(::GetLastError()));
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    return Err(IoError::custom(IoError::Kind::InvalidInput,
                               "the program file is not a regular file: " + display_path(target)));

  // The running program's file may be renamed, not overwritten: set it aside
  // (a leftover of an earlier update is replaced), then write the new file
  // under its name.
  // Neither file keeps a read-only attribute: a read-only leftover could not
  // be replaced now, nor the set-aside file removed at the next start.
  const std::filesystem::path aside = set_aside_name(target);
  const std::wstring wide_aside = detail::wide_path(aside);
  detail::clear_read_only(wide_aside);
  const bool read_only = detail::clear_read_only(wide);
  if (!detail::move_file(wide, wide_aside, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const IoError error = detail::last_error();
    if (read_only) ::SetFileAttributesW(wide.c_str(), attributes);
    return Err(error);
  }

  std::string_view bytes(reinterpret_cast<const char*>(content.data()), content.size());
  auto written = write_file_replacing(target, bytes, kSharedFile, ".", true);
  if (!written) {
    // The old program takes its name back.
    (void)detail::move_file(wide_aside, wide, MOVEFILE_WRITE_THROUGH);
    return written;
  }
  return Unit{};
}

IoError restart_program(const std::filesystem::path& program) {
  const std::wstring application = detail::wide_path(program);
  // The same command line (CreateProcessW may write into it).
  std::wstring command_line = ::GetCommandLineW();
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, /*bInheritHandles=*/FALSE,
                        CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info))
    return detail::windows_error(::GetLastError());
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  exit_immediately(0);
}

void remove_replaced_program_file() {
  auto program = current_program_file();
  if (!program || program->empty()) return;
  (void)remove_file(set_aside_name(*program));
}

}  // namespace qelvarn::platform

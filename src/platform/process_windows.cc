#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include <system_error>
#include <thread>

#include "platform/path_bytes.h"
#include "platform/windows_error.h"
#include "platform/windows_paths.h"

namespace qelvarn::platform {
namespace {

using detail::UniqueHandle;
using detail::windows_error;

// One argument as the C runtime's command-line parser reads it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    std::size_t slashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++slashes;
    }
    if (it == arg.end()) {
      line.append(slashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(slashes * 2 + 1, L'\\');
    } else {
      line.append(slashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

// Frees the attribute list whatever happens.
struct AttributeList {
  std::vector<unsigned char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  ~AttributeList() {
    if (list) ::DeleteProcThreadAttributeList(list);
  }
};

// Waits for the child on a small thread of its own, then closes its handle
// and marks `state` (when given) as ended.
void wait_in_background(HANDLE process, std::shared_ptr<ChildProcess::State> state) {
  try {
    std::thread([process, state] {
      ::WaitForSingleObject(process, INFINITE);
      ::CloseHandle(process);
      if (state) state->ended = true;
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child runs on, unwatched, and counts as ended,
    // since nothing would ever say so otherwise.
    ::CloseHandle(process);
    if (state) state->ended = true;
  }
}

Status<IoError> start_process(const SpawnRequest& request, std::shared_ptr<ChildProcess::State> state) {
  if (request.argv.empty()) return Err(IoError::custom(IoError::Kind::InvalidInput, "no program to start"));

  // A program given by a path is made absolute before the working folder
  // changes; a bare name is found by the usual program search. A long-path
  // prefix goes (the program's own command line and the working folder take
  // none).
  std::filesystem::path program =
      std::filesystem::path(detail::without_long_prefix(detail::wide_from_utf8(request.argv[0])));
  std::wstring line;
  const bool bare = !program.has_parent_path();
  if (!bare) {
    std::error_code ec;
    program = std::filesystem::absolute(program, ec);
    if (ec) return Err(windows_error(static_cast<DWORD>(ec.value())));
  }
  append_quoted(line, program.native());
  for (std::size_t i = 1; i < request.argv.size(); ++i) {
    line += L' ';
    append_quoted(line, detail::wide_from_utf8(request.argv[i]));
  }

  // Standard output and errors go to NUL; standard input is this program's
  // unless the null device is asked for.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle null_out(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (null_out.get() == INVALID_HANDLE_VALUE) return Err(windows_error(::GetLastError()));
  UniqueHandle input;
  HANDLE own_input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (request.null_input) {
    input.reset(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (input.get() == INVALID_HANDLE_VALUE) {
      input.release();
      return Err(windows_error(::GetLastError()));
    }
  } else if (own_input && own_input != INVALID_HANDLE_VALUE) {
    HANDLE dup = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), own_input, ::GetCurrentProcess(), &dup, 0, TRUE,
                          DUPLICATE_SAME_ACCESS))
      input.reset(dup);
  }

  // Only these handles are inherited, whatever else is marked inheritable.
  std::vector<HANDLE> handles{null_out.get()};
  if (input) handles.push_back(input.get());
  AttributeList attrs;
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attrs.storage.resize(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.storage.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return Err(windows_error(::GetLastError()));
  attrs.list = list;
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr))
    return Err(windows_error(::GetLastError()));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input ? input.get() : nullptr;
  startup.StartupInfo.hStdOutput = null_out.get();
  startup.StartupInfo.hStdError = null_out.get();
  startup.lpAttributeList = list;

  std::wstring folder;
  if (request.working_dir) {
    folder = detail::without_long_prefix(request.working_dir->native());
    // Windows cannot start a process in a folder beyond the classic limit
    // (a current folder has at most MAX_PATH - 2 characters; the call fails
    // with "path not found"): the error says what is wrong instead.
    if (folder.size() > MAX_PATH - 2)
      return Err(IoError::custom(IoError::Kind::InvalidInput,
                                 "Windows cannot start a program in a folder whose path is longer than " +
                                     std::to_string(MAX_PATH - 2) + " characters (" + std::to_string(folder.size()) +
                                     "): " + path_to_utf8(std::filesystem::path(folder)) +
                                     " (move the client to a shorter path)"));
  }
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(bare ? nullptr : program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        request.working_dir ? folder.c_str() : nullptr, &startup.StartupInfo, &info))
    return Err(windows_error(::GetLastError(), path_to_utf8(program)));
  ::CloseHandle(info.hThread);
  if (state) {
    // Kept only to tell when the game ends; closed by the waiter then.
    wait_in_background(info.hProcess, std::move(state));
  } else {
    ::CloseHandle(info.hProcess);
  }
  return Unit{};
}

}  // namespace

Status<IoError> spawn_detached(const SpawnRequest& request) { return start_process(request, nullptr); }

Result<ChildProcess, IoError> spawn_child(const SpawnRequest& request) {
  auto state = std::make_shared<ChildProcess::State>();
  auto started = start_process(request, state);
  if (!started) return Err(std::move(started).error());
  return ChildProcess(std::move(state));
}

std::uint64_t own_process_id() { return ::GetCurrentProcessId(); }

Status<IoError> open_folder(const std::filesystem::path& folder) {
  // "explorer" by the usual program search, the folder as its one argument.
  std::wstring line = L"explorer ";
  append_quoted(line, folder.native());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                        &startup, &info))
    return Err(windows_error(::GetLastError()));
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return Unit{};
}

Result<Unit, std::string> open_address(const std::string& address) {
  const std::wstring wide = detail::wide_from_utf8(address);
  const auto rc = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return Err("failed to open address: " + windows_error(::GetLastError()).display());
  return Unit{};
}

std::vector<std::string> detail::game_argv(const std::filesystem::path& exe, const std::optional<std::string>&) {
  // Windows starts the game itself: the launcher prefix is for other systems.
  return {path_to_utf8(exe)};
}

}  // namespace qelvarn::platform

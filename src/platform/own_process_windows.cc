#include "platform/own_process.h"

#include <windows.h>
#include <process.h>

#include <algorithm>
#include <cstdlib>

#include "platform/windows_error.h"

namespace qelvarn::platform {
namespace {

unsigned __stdcall run_body(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}


bool write_all_handle(DWORD which, std::string_view text) {
  HANDLE h = ::GetStdHandle(which);
  if (!h || h == INVALID_HANDLE_VALUE) return false;  // the windowed program has no console
  while (!text.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h, text.data(), chunk, &n, nullptr) || n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

}  // namespace

void write_standard_error(std::string_view text) { (void)write_all_handle(STD_ERROR_HANDLE, text); }

bool write_standard_output(std::string_view text) { return write_all_handle(STD_OUTPUT_HANDLE, text); }

void exit_immediately(int code) {
  // The process ends here and now: TerminateProcess on itself, not the C
  // runtime's exit (ExitProcess), which first detaches every DLL and, under
  // Wine, ends in the host's exit() with its handlers, after Wine's server
  // has counted the process as gone; a host process that is still busy
  // then (a loaded machine) is killed by a signal, and whoever waits for it
  // sees a signal instead of `code`.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);  // not reached
}

Result<Unit, std::string> run_on_thread(std::size_t stack_bytes, const char*, const std::function<void()>& body) {
  // _beginthreadex, not CreateThread: the C runtime is set up for the thread.
  const std::uintptr_t h = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_body,
                                            const_cast<std::function<void()>*>(&body),
                                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == 0) return Err(detail::windows_error(::GetLastError()).display());
  HANDLE thread = reinterpret_cast<HANDLE>(h);
  const DWORD waited = ::WaitForSingleObject(thread, INFINITE);
  const DWORD err = ::GetLastError();
  ::CloseHandle(thread);
  if (waited != WAIT_OBJECT_0) return Err("failed to join: " + detail::windows_error(err).display());
  return Unit{};
}

}  // namespace qelvarn::platform

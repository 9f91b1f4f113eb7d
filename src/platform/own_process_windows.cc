#include "platform/own_process.h"

#include <windows.h>
#include <process.h>

#include <cstdlib>

#include "platform/windows_error.h"

namespace qelvarn::platform {
namespace {

unsigned __stdcall run_body(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

void write_standard_error(std::string_view text) {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (!err || err == INVALID_HANDLE_VALUE) return;  // the windowed program has no console
  while (!text.empty()) {
    DWORD n = 0;
    if (!::WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) || n == 0) return;
    text.remove_prefix(n);
  }
}

void exit_immediately(int code) { std::_Exit(code); }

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

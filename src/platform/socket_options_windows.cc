#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include "platform/socket_options.h"
#include "platform/windows_error.h"

namespace qelvarn::platform {
namespace {

// From the Windows SDK's ws2ipdef.h (Windows 10 version 1703 and later);
// MinGW-w64's headers lack it.
#ifndef TCP_KEEPCNT
constexpr int TCP_KEEPCNT = 16;
#endif

}  // namespace

Status<IoError> enable_tcp_keepalive(std::intptr_t socket, KeepAlive timing) {
  const auto s = static_cast<SOCKET>(socket);
  // Turns keep-alive on with the idle time and the probe interval, in
  // milliseconds.
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(timing.idle.count() * 1000);
  values.keepaliveinterval = static_cast<ULONG>(timing.interval.count() * 1000);
  DWORD returned = 0;
  if (::WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr) != 0)
    return Err(detail::windows_error(::WSAGetLastError()));
  // The probe count is settable since Windows 10 version 1703; older
  // systems send their fixed ten.
  const DWORD probes = static_cast<DWORD>(timing.probes);
  if (::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes), sizeof probes) != 0) {
    const int code = ::WSAGetLastError();
    if (code != WSAENOPROTOOPT && code != WSAEINVAL) return Err(detail::windows_error(code));
  }
  return Unit{};
}

}  // namespace qelvarn::platform

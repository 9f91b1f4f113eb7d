/*
 * Turns on TCP keep-alive for a POSIX socket descriptor and sets its idle time, probe interval and
 * probe count.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/socket_options.h"

namespace qelvarn::platform {

Status<IoError> enable_tcp_keepalive(std::intptr_t socket, KeepAlive timing) {
  const int fd = static_cast<int>(socket);
  auto set = [fd](int level, int name, int value) -> bool {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
  };
  if (!set(SOL_SOCKET, SO_KEEPALIVE, 1)) return Err(IoError::last_os_error());
  // With the defaults a silent peer is dropped after 60 s of quiet plus 6 probes 10 s apart, about
  // 120 s; the first failing option skips the rest.
  if (!set(IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(timing.idle.count())) ||
      !set(IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(timing.interval.count())) ||
      !set(IPPROTO_TCP, TCP_KEEPCNT, timing.probes))
    return Err(IoError::last_os_error());
  return Unit{};
}

}  // namespace qelvarn::platform

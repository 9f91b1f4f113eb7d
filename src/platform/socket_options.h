#pragma once
// Socket options the program sets on its long-lived connections.
#include <chrono>
#include <cstdint>

#include "base/error.h"
#include "base/result.h"

namespace qelvarn::platform {

struct KeepAlive {
  // Silence before the first probe, time between probes, and how many
  // unanswered probes end the connection.
  std::chrono::seconds idle{60};
  std::chrono::seconds interval{10};
  int probes = 6;
};

// Turns TCP keep-alive on for the connected socket with the given timing, so
// that a peer that vanished without a word makes reads fail instead of
// waiting forever. Sends nothing at the application level. `socket` is the
// system's name for it, as Asio's native_handle() gives it (a descriptor or
// a socket handle).
Status<IoError> enable_tcp_keepalive(std::intptr_t socket, KeepAlive timing = {});

}  // namespace qelvarn::platform

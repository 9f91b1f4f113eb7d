/*
 * Implements fatal(): the message and a newline go to standard error, then to any notice set
 * through set_fatal_notice, and then the process ends with status 101.
 */
#include "platform/own_process.h"

#include <atomic>

namespace qelvarn {
namespace {
std::atomic<void (*)(std::string_view)> g_fatal_notice{nullptr};
}  // namespace

void set_fatal_notice(void (*notice)(std::string_view message)) { g_fatal_notice = notice; }

[[noreturn]] void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  platform::write_standard_error(line);
  if (auto notice = g_fatal_notice.load()) notice(message);
  platform::exit_immediately(101);
}

}  // namespace qelvarn

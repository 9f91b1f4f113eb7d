#include "platform/own_process.h"

namespace qelvarn {

[[noreturn]] void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  platform::write_standard_error(line);
  platform::exit_immediately(101);
}

}  // namespace qelvarn

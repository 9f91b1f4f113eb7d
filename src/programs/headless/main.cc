// qelvarn-headless: the program without a window (see headless_shell.h).
#include "app/lib.h"
#include "platform/own_process.h"
#include "shell/headless/headless_shell.h"

int main() {
  qelvarn::RunOptions options;
  options.log_writer = [](std::string_view line) { qelvarn::platform::write_standard_error(line); };
  qelvarn::run_in<qelvarn::HeadlessShell>(std::move(options));
}

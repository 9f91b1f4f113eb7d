// qelvarn-headless: the program without a window (see headless_shell.h).
#include <unistd.h>

#include "app/embedded_assets.h"
#include "app/lib.h"
#include "platform/headless/headless_shell.h"

// Runs the program on the embedded assets with a HeadlessShell as its shell, sending each log line
// to file descriptor 2.
int main() {
  qelvarn::RunOptions options;
  // Loops over partial writes; an error or a zero-length write silently drops the rest of the
  // line.
  options.log_writer = [](std::string_view line) {
    while (!line.empty()) {
      ssize_t n = ::write(2, line.data(), line.size());
      if (n <= 0) return;
      line.remove_prefix(static_cast<size_t>(n));
    }
  };
  qelvarn::run(
      qelvarn::embedded_asset_set(),
      [](qelvarn::GeneratedContext ctx, qelvarn::ShellDescription desc)
          -> qelvarn::Result<std::unique_ptr<qelvarn::RunnableShell>, std::string> {
        return std::unique_ptr<qelvarn::RunnableShell>(
            std::make_unique<qelvarn::HeadlessShell>(std::move(ctx), std::move(desc)));
      },
      std::move(options));
}

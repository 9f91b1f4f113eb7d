// qelvarn-headless: the program without a window (see headless_shell.h).
#include "shell/embedded_assets.h"
#include "app/lib.h"
#include "platform/own_process.h"
#include "shell/headless/headless_shell.h"

int main() {
  qelvarn::RunOptions options;
  options.log_writer = [](std::string_view line) { qelvarn::platform::write_standard_error(line); };
  qelvarn::run(
      qelvarn::embedded_asset_set(),
      [](qelvarn::GeneratedContext ctx, qelvarn::ShellDescription desc)
          -> qelvarn::Result<std::unique_ptr<qelvarn::RunnableShell>, std::string> {
        return std::unique_ptr<qelvarn::RunnableShell>(
            std::make_unique<qelvarn::HeadlessShell>(std::move(ctx), std::move(desc)));
      },
      std::move(options));
}

#pragma once
// Start-up, the setup hook, the window-event handler and the command
// dispatcher: the program's side of the desktop shell.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ipc/call.h"
#include "shell/embedded_assets.h"
#include "platform/own_process.h"
#include "shell/shell.h"
#include "base/result.h"

namespace qelvarn {

struct RunOptions {
  // Where log lines go (standard output when empty).
  std::function<void(std::string_view line)> log_writer;
};

// The program's start-up. Never returns.
[[noreturn]] void run(const EmbeddedAssetSet& assets, const ShellBuilder& build, RunOptions options = {});

// Start-up with the program's embedded page in a shell of type `S` (built
// from the generated context and the description). Never returns.
template <class S>
[[noreturn]] void run_in(RunOptions options = {}) {
  run(
      embedded_asset_set(),
      [](GeneratedContext context, ShellDescription desc) -> Result<std::unique_ptr<RunnableShell>, std::string> {
        return std::unique_ptr<RunnableShell>(std::make_unique<S>(std::move(context), std::move(desc)));
      },
      std::move(options));
}

// The setup hook: builds AppState with `settings`, opens the client folders
// to the asset scheme, logs the legacy-client hint, manages the state and
// applies the first zoom compensation to the window "main".
Status<std::string> setup_app(Shell& shell, const Settings& settings);

// Close requests are held back and run the close task; scale changes re-apply
// the zoom towards `target_scale`; other events are ignored.
void handle_window_event(Shell& shell, std::string_view window_label, WindowEvent event, double target_scale);

// The command table of every program command, built on first use. Building
// it throws std::logic_error when a name is registered twice (run() makes
// that a fatal start-up error).
const CommandTable& command_table();

// Matches the invocation's name exactly against the command table. Inline
// commands answer before it returns; task commands answer from their task.
// Every handled call is answered exactly once, also when the command throws
// (see reply_for_exception). False (without answering) when no command has
// that name.
bool dispatch_command(Invocation invocation, std::shared_ptr<AppState> state, std::shared_ptr<EventSink> events);
// The same over another table (tests use tables of their own).
bool dispatch_command(const CommandTable& table, Invocation invocation, std::shared_ptr<AppState> state,
                      std::shared_ptr<EventSink> events);

// Whether shell-open may hand `address` to the desktop: a mailto:, tel:,
// http:// or https:// address whose prefix is followed by a letter, digit or
// "_" and at least one more character other than CR and LF. Only the first
// bytes are looked at, however long the address. Any thread.
bool shell_open_allowed(std::string_view address);

// The built-in plugin handlers that start-up registers (shell-open, updater
// with the settings' endpoint and key overrides).
void register_builtin_plugins(PluginRegistry& plugins, const GeneratedContext& context, const Settings& settings);

}  // namespace qelvarn

#pragma once
// What the core needs of a desktop shell: folders the shell names, the asset
// scope of the web view, the web-view window "main" (monitor scale, zoom),
// window events, the managed application state, events to the page, handing
// work to the main thread and ending the process; and what start-up hands a
// shell to run. The GTK and WebView2 windows and the headless line-protocol
// shell realise it (shell_base.h holds what they share); nothing below the
// programs includes any of them.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/events.h"
#include "base/result.h"
#include "shell/generated_context.h"
#include "shell/plugins.h"
#include "state/settings.h"

namespace qelvarn {

struct AppState;

struct Monitor {
  double scale_factor = 1.0;  // 1.0 at 96 dpi, 2.0 on a doubled display
};

// A window with a web view. Every method runs on the main thread.
class WebviewWindow {
 public:
  virtual ~WebviewWindow() = default;
  virtual std::string label() const = 0;
  // Fails with the shell's error text, or yields no monitor.
  virtual Result<std::optional<Monitor>, std::string> current_monitor() = 0;
  // Sets the web view's zoom factor. A window that was shrunk to fit its
  // monitor's work area lowers it in the same proportion (window_fit.h).
  virtual Status<std::string> set_zoom(double zoom) = 0;
};

// Window events the program reacts to.
// A close the program holds back ends the process within CLOSE_LIMIT (it
// leaves the held room meanwhile); a shell that must end sooner of its own
// (the session ends) waits that long at most.
inline constexpr std::chrono::seconds CLOSE_LIMIT{3};
struct CloseRequested {
  std::function<void()> prevent_close;  // keeps the window open
};
struct ScaleFactorChanged {
  double scale_factor = 1.0;
};
struct OtherWindowEvent {};
using WindowEvent = std::variant<CloseRequested, ScaleFactorChanged, OtherWindowEvent>;

class Shell {
 public:
  virtual ~Shell() = default;

  // The per-user configuration folder: the roaming application-data folder
  // joined with the application identifier. Fails with the shell's error.
  virtual Result<std::filesystem::path, std::string> app_config_dir() = 0;
  // The folder of the installed program's resources (beside the executable).
  virtual Result<std::filesystem::path, std::string> resource_dir() = 0;
  // Opens `dir` and everything beneath it to the page's "asset" scheme.
  virtual Status<std::string> allow_asset_directory(const std::filesystem::path& dir) = 0;
  // The web-view window with `label`, or null. Main thread only.
  virtual WebviewWindow* webview_window(std::string_view label) = 0;

  // Runs `fn` on the main thread (any thread may call).
  virtual void dispatch(std::function<void()> fn) = 0;
  // Ends the event loop and the process with `code` (any thread may call).
  virtual void request_exit(int code) = 0;
  // Events to the page (any thread).
  virtual std::shared_ptr<EventSink> events() = 0;
  // Whether the program's standard input is the shell's own command channel
  // (the headless program): then a program it starts (the game) is given an
  // empty standard input instead of inheriting it.
  virtual bool standard_input_is_commands() const { return false; }

  // Managed state: stored once by the setup hook, read by every command.
  void manage(std::shared_ptr<AppState> state) {
    std::lock_guard lock(state_mu_);
    if (!state_) state_ = std::move(state);
  }
  std::shared_ptr<AppState> state() const {
    std::lock_guard lock(state_mu_);
    return state_;
  }

 private:
  mutable std::mutex state_mu_;
  std::shared_ptr<AppState> state_;
};

// What start-up registers with a shell, in this order: the plugin commands
// (shell-open, updater), the setup hook, the window-event handler and the
// command handler.
struct ShellDescription {
  // The settings read at start-up (the shells take the roaming folder).
  Settings settings;
  PluginRegistry plugins;
  std::function<Status<std::string>(Shell&)> setup;
  std::function<void(Shell&, std::string_view window_label, WindowEvent)> on_window_event;
  std::function<bool(Shell&, Invocation)> on_command;
};

// A shell that start-up can run: built from the generated context and the
// description, then handed the main thread.
class RunnableShell : public Shell {
 public:
  // Runs the event loop. When it is ready the shell creates its windows and
  // calls the setup hook (a failure there is fatal). Never returns: the
  // process ends with the code of an exit request.
  [[noreturn]] virtual void run() = 0;
};

using ShellBuilder =
    std::function<Result<std::unique_ptr<RunnableShell>, std::string>(GeneratedContext, ShellDescription)>;

// The folders every shell names the same way.
namespace shell_paths {
// The roaming application-data folder (from the settings) joined with
// `identifier`; "unknown path" when there is none.
Result<std::filesystem::path, std::string> app_config_dir(const std::optional<std::filesystem::path>& roaming_app_data,
                                                          std::string_view identifier);
// The folder of /proc/self/exe.
Result<std::filesystem::path, std::string> resource_dir();
}  // namespace shell_paths

}  // namespace qelvarn

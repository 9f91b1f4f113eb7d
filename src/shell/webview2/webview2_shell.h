#pragma once
// The desktop shell on Windows: one Win32 window per configured window, each
// holding a WebView2 web view that shows the embedded UI on the app scheme
// ("qelvarn://localhost/"), local files on the "asset" scheme, and talks to
// the native side through the bridge (bridge.h). Every Win32 and WebView2
// call happens on the main thread, which runs the message loop; other
// threads hand work over with dispatch().
//
// The WebView2 loader (WebView2Loader.dll, beside the executable) is loaded
// when the shell runs, not linked. A missing loader, a missing or too old
// runtime, a runtime that cannot start (tried a few times first) and a
// browser process that ends twice each end the program with a message box in
// French naming the cause (its error code where there is one) and exit code
// 1. With the settings' test_no_message_box the message goes to standard
// error instead.
#include <windows.h>

#include "WebView2.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "shell/hang_watch.h"
#include "shell/reload_limit.h"
#include "shell/shell_base.h"
#include "shell/webview2/com.h"

namespace qelvarn {

class Webview2Shell;

// fatal()'s notice for the windowed program (set_fatal_notice): the message
// in a box in French, or on standard error with QELVARN_TEST_NO_MESSAGE_BOX.
void show_fatal_message(std::string_view message);

class Webview2Window final : public WebviewWindow {
 public:
  explicit Webview2Window(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  // The scale of the window's DPI (96 dpi = 1.0); no monitor when the window
  // lies on none.
  Result<std::optional<Monitor>, std::string> current_monitor() override;
  // The controller's zoom factor, lowered with the window when it was
  // shrunk to fit its monitor (window_fit.h).
  Status<std::string> set_zoom(double zoom) override;

  HWND hwnd = nullptr;
  bool resizable = false;
  double shrink = 1.0;  // how much the window was shrunk to fit (window_fit.h)
  double zoom = 1.0;    // the zoom last asked for: given again to a web view made anew
  win::Com<ICoreWebView2Controller> controller;
  win::Com<ICoreWebView2> view;

 private:
  std::string label_;
};

class Webview2Shell final : public ShellBase {
 public:
  Webview2Shell(GeneratedContext context, ShellDescription desc);
  ~Webview2Shell() override;

  WebviewWindow* webview_window(std::string_view label) override;
  void dispatch(std::function<void()> fn) override;
  void request_exit(int code) override;
  [[noreturn]] void run() override;

  void evaluate_script(std::string script, std::function<void()> done) override;
  Reply window_op(std::string_view op, const nlohmann::json& args) override;

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK dispatch_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT on_message(UINT msg, WPARAM wparam, LPARAM lparam);
  void run_dispatched();

  void create_window(const WindowConfig& config);
  // Sizes the window for `monitor`'s work area at `dpi` (window_fit.h):
  // centred there, or at the rectangle the system `suggested` at a DPI
  // change, shrunk only where it is larger than the work area.
  void place_window(HMONITOR monitor, UINT dpi, const RECT* suggested);
  // Loads the loader beside the executable and asks it for an installed
  // runtime recent enough; without one the program ends (fail).
  void find_runtime();
  // Creates the environment and then the controller; a failure is retried
  // (retry_webview) before it ends the program.
  void start_webview();
  void retry_webview(HRESULT cause);
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* env);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
  void configure_view();
  void add_document_scripts(std::function<void()> then);
  void resize_view();
  // A process of the runtime has ended or hangs.
  void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // Reloads the page after its renderer ended or stayed unresponsive, within
  // the reload limit; past it the page is left as it is.
  void reload_failed_page(std::string_view why);
  // The session ends (logoff, shutdown): the close runs as for any close
  // (the room is left), and the process ends within CLOSE_LIMIT either way.
  [[noreturn]] void close_for_session_end();
  // Refuses a page that is not the app's own: navigation away never happens.
  bool allow_navigation(const std::string& uri);
  // A new document of the app has started in the main frame.
  void page_document_started();
  HRESULT on_web_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  // Why the web view cannot run, as the player is told.
  enum class Failure { loader_missing, runtime_missing, runtime_too_old, runtime_failed, page_scripts, browser_ended };
  [[noreturn]] void fail(Failure failure, HRESULT cause, const std::string& detail = {});

  uint64_t document_ = 0;  // documents started in the view so far (main thread)
  std::unique_ptr<Webview2Window> main_;
  win::Com<ICoreWebView2Environment> environment_;
  HMODULE loader_ = nullptr;
  decltype(&CreateCoreWebView2EnvironmentWithOptions) create_environment_ = nullptr;
  bool setup_done_ = false;
  int environment_attempts_ = 0;  // creations tried since the last success
  bool recreated_ = false;        // the web view was made again after its browser ended
  ReloadLimit reloads_;           // reloads after the renderer ended or hung
  HangWatch hang_;                // reports of an unresponsive renderer
  bool minimized_ = false;
  int config_width_ = 0, config_height_ = 0;  // the configured size, 96-dpi pixels
  std::filesystem::path user_data_;  // the web view's profile folder

  // Work for the main thread, run in order by the message-only window.
  HWND dispatch_hwnd_ = nullptr;
  std::mutex dispatch_mu_;
  std::deque<std::function<void()>> dispatched_;
  bool wake_posted_ = false;
};

}  // namespace qelvarn

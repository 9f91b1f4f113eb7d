#pragma once
// The desktop shell on Linux: one GTK 3 window per configured window, each
// holding a WebKitGTK web view that shows the embedded UI on the app scheme
// ("qelvarn://localhost/"), local files on the "asset" scheme, and talks to
// the native side through the bridge (bridge.h). Every GTK and WebKit call
// happens on the main thread; other threads hand work over with dispatch().
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/reload_limit.h"
#include "shell/shell_base.h"

namespace qelvarn {

class GtkShell;

class GtkWebviewWindow final : public WebviewWindow {
 public:
  GtkWebviewWindow(GtkShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  Result<std::optional<Monitor>, std::string> current_monitor() override;
  Status<std::string> set_zoom(double zoom) override;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // How much the window was shrunk to fit its monitor's work area: the zoom
  // asked for is lowered by as much (window_fit.h).
  double shrink = 1.0;
  // The last primary-button press on the view, for window moves.
  int press_button = 0;
  int press_x = 0;
  int press_y = 0;
  guint32 press_time = 0;

 private:
  GtkShell& shell_;
  std::string label_;
};

class GtkShell final : public ShellBase {
 public:
  struct Hooks {
    // Called on the main thread once the start page has finished loading.
    std::function<void(GtkShell&, WebKitWebView*)> page_loaded;
    // Further script message handlers (name, handler) for test harnesses.
    std::function<void(GtkShell&, WebKitUserContentManager*)> extend_content;
  };

  GtkShell(GeneratedContext context, ShellDescription desc, Hooks hooks = {});

  WebviewWindow* webview_window(std::string_view label) override;
  void dispatch(std::function<void()> fn) override;
  void request_exit(int code) override;
  [[noreturn]] void run() override;

  void evaluate_script(std::string script, std::function<void()> done) override;
  Reply window_op(std::string_view op, const nlohmann::json& args) override;

  GtkWebviewWindow* main_window() { return main_.get(); }

 private:
  void on_ready();
  void build_window(const WindowConfig& config);
  void place_window();
  void set_window_icon();
  static void serve_app(WebKitURISchemeRequest* request, gpointer self);
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_scale_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);

  Hooks hooks_;
  std::unique_ptr<GtkWebviewWindow> main_;
  int config_width_ = 0;  // the configured window size, logical pixels
  int config_height_ = 0;
  ReloadLimit reloads_;  // reloads after the web process ended
  WebKitWebContext* web_context_ = nullptr;
  bool icon_set_ = false;
  uint64_t document_ = 0;  // documents committed in the view so far (main thread)
};

}  // namespace qelvarn

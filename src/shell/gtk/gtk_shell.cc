#include "shell/gtk/gtk_shell.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <libsoup/soup.h>

#include "shell/web_response.h"
#include "log/log.h"
#include "platform/own_process.h"
#include "shell/gtk/glib_log.h"
#include "shell/window_fit.h"

namespace qelvarn {
namespace {

constexpr std::string_view kGtkShellLog = "qelvarn_lib::shell";

// A development build (CMake option QELVARN_UI_DEV_SERVER) loads the page
// from the UI development server of the configuration.
#if defined(QELVARN_UI_DEV_SERVER) && QELVARN_UI_DEV_SERVER
constexpr bool kUiDevServer = true;
#else
constexpr bool kUiDevServer = false;
#endif

// A number for a log field, whatever the locale.
std::string number(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

void finish_status(WebKitURISchemeRequest* request, int status) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

// Carries a response of the shared page serving to WebKit.
void finish_response(WebKitURISchemeRequest* request, WebResponse r) {
  if (r.status != 200) return finish_status(request, r.status);
  auto* owned = new std::string(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// ---- the web-view window ----------------------------------------------------

Result<std::optional<Monitor>, std::string> GtkWebviewWindow::current_monitor() {
  if (!window) return Err(std::string("the window does not exist"));
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window) return Err(std::string("the window is not realized"));
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(window), gdk_window);
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(Monitor{static_cast<double>(gdk_monitor_get_scale_factor(monitor))});
}

Status<std::string> GtkWebviewWindow::set_zoom(double zoom) {
  if (!view) return Err(std::string("the web view does not exist"));
  webkit_web_view_set_zoom_level(view, fitted_zoom(zoom, shrink));
  return Unit{};
}

// ---- the shell --------------------------------------------------------------

GtkShell::GtkShell(GeneratedContext context, ShellDescription desc, Hooks hooks)
    : ShellBase(std::move(context), std::move(desc), Events::page), hooks_(std::move(hooks)) {
  if constexpr (kUiDevServer) use_dev_server_page();
}

WebviewWindow* GtkShell::webview_window(std::string_view label) {
  if (main_ && main_->label() == label && main_->view) return main_.get();
  return nullptr;
}

void GtkShell::dispatch(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void GtkShell::request_exit(int code) {
  dispatch([code] {
    std::fflush(stdout);
    _exit(code);
  });
}

void GtkShell::evaluate_script(std::string script, std::function<void()> done) {
  if (!main_ || !main_->view) {
    if (done) done();
    return;
  }
  // Meant for the document in view: should a newer one have committed in
  // the web process meanwhile, the script does nothing there.
  script = bridge::guarded_script(document_, script);
  if (!done) {
    webkit_web_view_evaluate_javascript(main_->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return;
  }
  // WebKit calls back on this (the main) thread once the page has run the
  // script, also when it failed or the page went away.
  auto* heap = new std::function<void()>(std::move(done));
  webkit_web_view_evaluate_javascript(
      main_->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(p));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        (*done)();
      },
      heap);
}

Reply GtkShell::window_op(std::string_view op, const nlohmann::json&) {
  if (!main_ || !main_->window) return Err(std::string("window not found"));
  GtkWindow* win = GTK_WINDOW(main_->window);
  if (op == "minimize") {
    gtk_window_iconify(win);
  } else if (op == "close") {
    // Goes through delete-event, so the close handling runs as for any close.
    gtk_window_close(win);
  } else if (op == "start_dragging") {
    gtk_window_begin_move_drag(win, main_->press_button ? main_->press_button : 1, main_->press_x, main_->press_y,
                               main_->press_time);
  } else if (op == "internal_toggle_maximize") {
    // Only a resizable window changes between maximized and normal.
    if (gtk_window_get_resizable(win)) {
      if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
      else gtk_window_maximize(win);
    }
  } else {
    return Err(not_found_text("plugin:window|" + std::string(op)));
  }
  return std::string("null");
}

void GtkShell::build_window(const WindowConfig& config) {
  main_ = std::make_unique<GtkWebviewWindow>(*this, config.label);

  web_context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(web_context_, std::string(bridge::kAppScheme).c_str(), &GtkShell::serve_app,
                                         this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, std::string(bridge::kAssetScheme).c_str(),
                                         &GtkShell::serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(bridge::kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(bridge::kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(bridge::kAssetScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string handler_signal = "script-message-received::" + std::string(bridge::kMessageHandlerName);
  g_signal_connect(content, handler_signal.c_str(), G_CALLBACK(&GtkShell::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content,
                                                              std::string(bridge::kMessageHandlerName).c_str());
  std::string drag(bridge::drag_region_script());
  WebKitUserScript* script = webkit_user_script_new(drag.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (hooks_.extend_content) hooks_.extend_content(*this, content);

  main_->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                             "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(main_->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  GdkRGBA clear{0, 0, 0, 0};
  if (config.transparent) webkit_web_view_set_background_color(main_->view, &clear);
  g_signal_connect(main_->view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  g_signal_connect(main_->view, "button-press-event", G_CALLBACK(&GtkShell::on_button_press), this);
  g_signal_connect(main_->view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
  g_signal_connect(main_->view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), this);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  main_->window = window;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  config_width_ = config.width;
  config_height_ = config.height;
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  gtk_widget_set_size_request(GTK_WIDGET(main_->view), config.width, config.height);
  if (config.transparent) {
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (visual) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(main_->view));
  g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(&GtkShell::on_scale_changed), this);
}

// Sizes the window to fit the work area of its monitor and centres it there.
// GTK counts in logical pixels (device pixels / the monitor's integer
// scale); the fitting counts in device pixels.
void GtkShell::place_window() {
  GtkWidget* window = main_->window;
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk_window = gtk_widget_get_window(window))
    monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) {
    log::warn(kGtkShellLog, "no monitor; the window keeps its configured size");
    return;
  }
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  WindowFit fit = fit_window(WindowRect{area.x * scale, area.y * scale, area.width * scale, area.height * scale},
                             scale, config_width_, config_height_, 1.0);
  main_->shrink = fit.shrink;
  // Down to whole logical pixels, never past the work area.
  const int width = std::max(1, fit.window.width / scale);
  const int height = std::max(1, fit.window.height / scale);
  const int x = area.x + std::max(0, area.width - width) / 2;
  const int y = area.y + std::max(0, area.height - height) / 2;
  gtk_widget_set_size_request(GTK_WIDGET(main_->view), width, height);
  gtk_window_resize(GTK_WINDOW(window), width, height);
  gtk_window_move(GTK_WINDOW(window), x, y);
  // Where the window already exists on the X server, it is moved there too,
  // so that asking for its monitor before it is shown finds this one.
  if (GdkWindow* gdk_window = gtk_widget_get_window(window)) gdk_window_move_resize(gdk_window, x, y, width, height);
  if (fit.shrink < 1.0) {
    log::info(kGtkShellLog, "window shrunk to fit the screen",
              {{"width", std::to_string(width)},
               {"height", std::to_string(height)},
               {"work_area", std::to_string(area.width) + "x" + std::to_string(area.height)},
               {"scale", std::to_string(scale)},
               {"shrink", number(fit.shrink)}});
  }
}

void GtkShell::set_window_icon() {
  const auto& cfg = context_.config;
  if (icon_set_ || cfg.icon_rgba.empty()) return;
  icon_set_ = true;
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(cfg.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             static_cast<int>(cfg.icon_width), static_cast<int>(cfg.icon_height),
                                             static_cast<int>(cfg.icon_width * 4), nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(main_->window), icon);
  g_object_unref(icon);
}

void GtkShell::on_ready() {
  if (context_.config.windows.empty()) fatal("no window configured");
  const WindowConfig& config = context_.config.windows.front();
  build_window(config);
  std::string url = page_.start_url(config.url);
  if (page_.is_dev_server()) log::info(kGtkShellLog, "loading the UI from its development server", {{"url", url}});
  // The web process starts with the load: everything else here runs while
  // it does. Nothing the page asks for is served before this function has
  // returned to the main loop, so the state is managed by then.
  webkit_web_view_load_uri(main_->view, url.c_str());
  // The window exists on the X server before the setup runs, so that the
  // zoom for its monitor is known before the page is first drawn; it is
  // mapped after: asking the X server about a window that has just been
  // mapped waits until the server has drawn it (50-70 ms here).
  gtk_widget_realize(main_->window);
  place_window();
  if (auto r = desc_.setup(*this); !r) fatal("error encountered during setup hook: " + r.error());
  // Mapping a new toplevel is all it takes to bring it up; raising it as
  // well (gtk_window_present) waits for the X server to draw the translucent
  // window, which held the main loop for 50-70 ms while the web process was
  // starting.
  gtk_widget_show_all(main_->window);
}

void GtkShell::run() {
  // GLib, GTK and WebKit log through the program's log from here on.
  glib_log::install();
  if (!gtk_init_check(nullptr, nullptr)) fatal("error while running qelvarn application: failed to initialize GTK");
  dispatch([this] { on_ready(); });
  gtk_main();
  std::fflush(stdout);
  _exit(0);
}

void GtkShell::serve_app(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  finish_response(request,
                  app_scheme_response(shell->context_.assets, shell->page_, webkit_uri_scheme_request_get_uri(request)));
}

void GtkShell::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  finish_response(request, asset_scheme_response(shell->asset_scope_, webkit_uri_scheme_request_get_uri(request)));
}

void GtkShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (!shell->main_ || !shell->main_->view) return;
  // Navigation never leaves the app's own origin (see on_decide_policy), so a
  // message can only come from its pages; check the page in view all the same.
  const char* page = webkit_web_view_get_uri(shell->main_->view);
  bool local = page && shell->page_.is_app_page(page);
  if (!local) {
    log::warn(kGtkShellLog, "ignoring an IPC message from a foreign page");
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = nullptr;
  if (jsc_value_is_string(value)) text = jsc_value_to_string(value);
  else if (jsc_value_is_object(value)) text = jsc_value_to_json(value, 0);
  if (!text) return;
  std::string message(text);
  g_free(text);
  shell->bridge_->handle_message(message, bridge::Caller{shell->main_->label(), local});
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && shell->page_.is_app_page(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    log::warn(kGtkShellLog, "navigation refused", {{"uri", uri ? uri : ""}});
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  bool prevented = false;
  shell->desc_.on_window_event(*shell, shell->main_->label(), WindowEvent(CloseRequested{[&prevented] { prevented = true; }}));
  return prevented ? TRUE : FALSE;
}

void GtkShell::on_scale_changed(GObject*, GParamSpec*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // The work area in logical pixels changes with the scale: fitted anew
  // first, so that the zoom set for the new scale is lowered by the new fit.
  shell->place_window();
  double scale = static_cast<double>(gtk_widget_get_scale_factor(shell->main_->window));
  shell->desc_.on_window_event(*shell, shell->main_->label(), WindowEvent(ScaleFactorChanged{scale}));
}

gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (event->button == 1) {
    shell->main_->press_button = static_cast<int>(event->button);
    shell->main_->press_x = static_cast<int>(event->x_root);
    shell->main_->press_y = static_cast<int>(event->y_root);
    shell->main_->press_time = event->time;
  }
  return FALSE;
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document replaces the page (a reload, from the context menu or
    // the page itself): it starts with none of the old one's listeners or
    // calls. Until the commit the old document still runs and may still
    // post; from here on every message comes from the new one. It is
    // numbered before anything else is evaluated in it, so that scripts
    // handed over for the old one are ignored should they reach it.
    ++shell->document_;
    std::string mark = bridge::document_script(shell->document_);
    webkit_web_view_evaluate_javascript(view, mark.data(), static_cast<gssize>(mark.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    shell->bridge_->page_started();
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  // The window's icon (blank by default) is handed to the X server once the
  // page stands: converting it when the window maps costs the main loop
  // 25 ms in the middle of the web process's start.
  shell->set_window_icon();
  if (shell->hooks_.page_loaded) shell->hooks_.page_loaded(*shell, view);
}

void GtkShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                         gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* why = "crashed";
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: why = "crashed"; break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: why = "exceeded_memory_limit"; break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: why = "terminated_by_api"; break;
  }
  // Only the program could ask for that, and it never does without meaning it.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    log::info(kGtkShellLog, "the page's web process ended on request", {{"reason", why}});
    return;
  }
  if (!shell->reloads_.allow(ReloadLimit::Clock::now())) {
    log::error(kGtkShellLog, "the page's web process ended again; the page is left as it is", {{"reason", why}});
    return;
  }
  log::warn(kGtkShellLog, "the page's web process ended; reloading the page", {{"reason", why}});
  webkit_web_view_reload(view);
}

}  // namespace qelvarn

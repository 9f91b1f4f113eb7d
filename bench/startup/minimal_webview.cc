// The reference for the start-up benchmark: the smallest WebKitGTK window
// that shows the same built page (files read from a folder on a custom
// scheme) and answers every bridge call with null. A "probe" handler prints
// what the benchmark's scripts report: the scenario, evaluated once the page
// has loaded, and an optional script injected at document start.
// Usage: minimal_webview FOLDER SCENARIO.js [DOCUMENT_START.js]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Globals, because the scheme handler and the captureless load-changed callback receive no other
// state.
std::string g_root;
std::string g_script;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Serves the file at the root folder plus the request's path. The content type is picked from the
// extension, with octet-stream for any other extension.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::string body = slurp(g_root + path);
  const char* type = "application/octet-stream";
  if (path.ends_with(".html")) type = "text/html";
  else if (path.ends_with(".js")) type = "text/javascript";
  else if (path.ends_with(".css")) type = "text/css";
  else if (path.ends_with(".png")) type = "image/png";
  // The body goes on the heap because the memory stream keeps a pointer to the data rather than a
  // copy. It is attached to the stream and deleted when the stream is finalized.
  auto* owned = new std::string(std::move(body));
  GInputStream* s = g_memory_input_stream_new_from_data(owned->data(), static_cast<gssize>(owned->size()),
                                                        nullptr);
  g_object_set_data_full(G_OBJECT(s), "body", owned, [](gpointer p) { delete static_cast<std::string*>(p); });
  webkit_uri_scheme_request_finish(request, s, static_cast<gint64>(owned->size()), type);
  g_object_unref(s);
}

// Answers each bridge message. The number after "id": is read with stoull, so {"id":17,...} yields
// window.__QELVARN__.resolve(17,true,null). A message without "id": gets no answer.
void on_call(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer view) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  std::string msg(text);
  g_free(text);
  auto at = msg.find("\"id\":");
  if (at == std::string::npos) return;
  std::string id = std::to_string(std::stoull(msg.substr(at + 5)));
  std::string js = "window.__QELVARN__.resolve(" + id + ",true,null);";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void on_probe(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  // Flushes each line so a process reading the output sees it at once.
  std::printf("PROBE %s\n", text);
  std::fflush(stdout);
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  // Needs the folder and the scenario script; without them it exits with status 2.
  if (argc < 3) return 2;
  g_root = argv[1];
  g_script = slurp(argv[2]);
  gtk_init(&argc, &argv);
  // An ephemeral context, so no website data is kept on disk between runs.
  WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(ctx, "qelvarn", serve, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  // The qelvarn scheme is registered as secure and as CORS-enabled.
  webkit_security_manager_register_uri_scheme_as_secure(sm, "qelvarn");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "qelvarn");
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  g_signal_connect(ucm, "script-message-received::qelvarn", G_CALLBACK(on_call), view);
  webkit_user_content_manager_register_script_message_handler(ucm, "qelvarn");
  g_signal_connect(ucm, "script-message-received::probe", G_CALLBACK(on_probe), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "probe");
  if (argc > 3) {
    std::string early = slurp(argv[3]);
    // The optional script is injected at document start in the top frame only, before the page's
    // own scripts run.
    WebKitUserScript* script = webkit_user_script_new(early.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK. The
  // scenario runs once the load has finished.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                     if (e == WEBKIT_LOAD_FINISHED)
                       webkit_web_view_evaluate_javascript(v, g_script.c_str(), -1, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr);
                   }),
                   nullptr);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  // The view asks for 1440 by 900 pixels, inside a window without decorations.
  gtk_widget_set_size_request(GTK_WIDGET(view), 1440, 900);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  gtk_widget_show_all(win);
  // serve answers this URL with the folder's index.html.
  webkit_web_view_load_uri(view, "qelvarn://localhost/index.html");
  gtk_main();
}

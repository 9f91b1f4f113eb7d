// Test harness for the real window: the program's own start-up and GTK shell,
// plus a "probe" message handler through which a scenario script, evaluated
// in the page once it has loaded, reports what it saw (one "PROBE <json>"
// line per report on standard output). With a room id as second argument the
// harness holds that room, as joining it would, before the scenario runs.
// QELVARN_PROBE_DOCUMENT_START names a further script injected into the page
// at document start, before any script of the page (used by the start-up
// benchmark).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "state/app_state.h"
#include "shell/embedded_assets.h"
#include "json/uuid.h"
#include "app/lib.h"
#include "shell/gtk/gtk_shell.h"

namespace {

std::string g_script;
std::string g_early_script;
std::string g_room;

std::string slurp(const char* path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void on_probe(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* v = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(v);
  std::printf("PROBE %s\n", text);
  std::fflush(stdout);
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_probe SCENARIO.js [ROOM_ID]\n");
    return 2;
  }
  g_script = slurp(argv[1]);
  if (const char* early = std::getenv("QELVARN_PROBE_DOCUMENT_START")) g_early_script = slurp(early);
  if (argc > 2) g_room = argv[2];

  qelvarn::run(qelvarn::embedded_asset_set(),
               [](qelvarn::GeneratedContext ctx, qelvarn::ShellDescription desc)
                   -> qelvarn::Result<std::unique_ptr<qelvarn::RunnableShell>, std::string> {
                 qelvarn::GtkShell::Hooks hooks;
                 hooks.extend_content = [](qelvarn::GtkShell&, WebKitUserContentManager* content) {
                   g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_probe), nullptr);
                   webkit_user_content_manager_register_script_message_handler(content, "probe");
                   if (!g_early_script.empty()) {
                     WebKitUserScript* script = webkit_user_script_new(
                         g_early_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
                     webkit_user_content_manager_add_script(content, script);
                     webkit_user_script_unref(script);
                   }
                 };
                 hooks.page_loaded = [](qelvarn::GtkShell& shell, WebKitWebView* view) {
                   static bool done = false;
                   if (done) return;
                   done = true;
                   if (!g_room.empty()) {
                     qelvarn::model::RoomStatus room;
                     room.id = *qelvarn::json::parse_uuid(g_room);
                     shell.state()->current_room.set(room);
                   }
                   webkit_web_view_evaluate_javascript(view, g_script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr);
                 };
                 return std::unique_ptr<qelvarn::RunnableShell>(
                     std::make_unique<qelvarn::GtkShell>(std::move(ctx), std::move(desc), std::move(hooks)));
               });
}

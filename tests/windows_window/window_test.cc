// The Windows window (qelvarn.exe of the Windows tree) under Wine against the
// stand-in WebView2 runtime, with the orchestrator double on 127.0.0.1: what
// the program gives the runtime at start-up, what it serves the page, the
// bridge, its window's own paths and how each failure reaches the player.
// The program's messages go to its standard error instead of a message box
// (QELVARN_TEST_NO_MESSAGE_BOX).
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "app/dpi.h"
#include "shell/embedded_assets.h"
#include "shell/web_response.h"
#include "shell/window_fit.h"
#include "orchestrator/orchestrator_double.h"
#include "test_support.h"
#include "windows_window/window_harness.h"

namespace qelvarn::testing {
namespace {

constexpr const char* kPage = "qelvarn://localhost/index.html";
constexpr const char* kMinimumRuntime = "110.0.1587.40";
constexpr unsigned kWmClose = 0x0010, kWmQueryEndSession = 0x0011, kWmEndSession = 0x0016;
constexpr int kSwMinimize = 6, kSwRestore = 9;

// The header block a response carried ("Name: value" lines) as pairs.
std::vector<std::pair<std::string, std::string>> header_pairs(const std::string& block) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find("\r\n", pos);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(pos, end - pos);
    if (size_t colon = line.find(": "); colon != std::string::npos)
      out.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    pos = end + 2;
  }
  return out;
}

std::string unbase64(const std::string& in) {
  std::string out;
  int bits = 0, value = 0;
  for (char c : in) {
    int d = c >= 'A' && c <= 'Z' ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+' ? 62
            : c == '/' ? 63
                       : -1;
    if (d < 0) continue;
    value = value << 6 | d;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

// Whether an evaluated script answers call `id` (alone or in a batch).
bool answers(const json& rec, uint64_t id, bool ok = true) {
  if (rec.value("ev", "") != "execute") return false;
  const std::string s = rec.value("script", "");
  const std::string flag = ok ? "true" : "false";
  return s.find(".resolve(" + std::to_string(id) + "," + flag + ",") != std::string::npos ||
         s.find("[\\\"resolve\\\"," + std::to_string(id) + "," + flag + ",") != std::string::npos ||
         s.find("[\"resolve\"," + std::to_string(id) + "," + flag + ",") != std::string::npos;
}

// How many events for `handler` one evaluated script delivers.
size_t events_for(const json& rec, uint64_t handler) {
  const std::string s = rec.value("script", "");
  size_t n = 0;
  for (const std::string& needle : {".event(" + std::to_string(handler) + ",", "[\"event\"," + std::to_string(handler) + ","})
    for (size_t pos = s.find(needle); pos != std::string::npos; pos = s.find(needle, pos + 1)) ++n;
  return n;
}

// Pointer actions on the tests' X display (xdotool), as a player's hand
// makes them: Wine reports them to the program as the system's input. The
// tests that use it (WebView2WindowPointer) run alone on the display.
bool pointer(const std::string& actions) {
  std::string command = "DISPLAY=" + x_display() + " xdotool " + actions + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// One program under Wine with the stand-in, the double and folders of its own.
class Session {
 public:
  OrchestratorDouble orch;
  TempDir tmp;
  StandinLink link;
  std::unique_ptr<WineWindow> app;

  std::string exe = QELVARN_WINDOWS_TREE_DIR "/tests/standin-app/qelvarn.exe";

  void start(std::map<std::string, std::string> extra = {}) {
    EXPECT_FALSE(x_display().empty()) << "no X display: run with the fixture Windows.WindowDisplay.start";
    std::filesystem::create_directories(tmp / "run");
    std::filesystem::create_directories(tmp / "clients");
    std::map<std::string, std::string> env{
        {"DISPLAY", x_display()},
        {"QELVARN_STANDIN_PORT", std::to_string(link.port())},
        {"QELVARN_ORCHESTRATOR_URL", orch.base_url()},
        {"QELVARN_TEST_ROAMING_DIR", wine_path(tmp / "roaming")},
        {"QELVARN_TEST_LOCAL_DIR", wine_path(tmp / "local")},
        {"QELVARN_CLIENT_CACHE_ROOT", wine_path(tmp / "clients")},
        {"QELVARN_UPDATE_ENDPOINT", orch.base_url() + "/latest.json"},
        {"QELVARN_TEST_NO_MESSAGE_BOX", "1"},
        {"NO_COLOR", "1"}};
    for (auto& [k, v] : extra) env[k] = v;
    app = std::make_unique<WineWindow>(tmp / "run", env, exe);
  }

  // The first document has started (the page is being loaded).
  json ready() {
    auto doc = link.wait_ev("document", 60s);
    if (!doc) ADD_FAILURE() << "no document started; program output:\n" << app->out() << app->err();
    return doc.value_or(json());
  }

  // Starts the program and waits for its first document and every record
  // made until then.
  bool open(std::map<std::string, std::string> extra = {}) {
    start(std::move(extra));
    return !ready().is_null() && link.sync();
  }

  void post(const json& call, const std::string& source = kPage, bool main_frame = true) {
    link.send({{"cmd", "message"}, {"source", source}, {"text", call.dump()}, {"main_frame", main_frame}});
  }

  std::optional<json> answer(uint64_t id, bool ok = true, std::chrono::milliseconds timeout = 20s, size_t from = 0) {
    return link.wait([&](const json& r) { return answers(r, id, ok); }, timeout, from);
  }

  // Signs in "ana" and joins a new room of hers through the page's calls.
  std::string join_room() {
    orch.add_player("ana", "pw", "Ana");
    const std::string room = orch.create_room("ana", "naxxramas", "10n")["id"];
    post({{"id", 101}, {"cmd", "login"}, {"args", {{"username", "ana"}, {"password", "pw"}}}});
    EXPECT_TRUE(answer(101)) << "no answer to the sign-in";
    post({{"id", 102}, {"cmd", "join_room"}, {"args", {{"roomId", room}}}});
    EXPECT_TRUE(answer(102)) << "no answer to join_room";
    return room;
  }

  bool room_left(const std::string& room) {
    return orch.wait_for_request("DELETE", "/v1/rooms/" + room, 10s).has_value();
  }

  // The window as the system has it now: rectangle, work area, buttons.
  json window() {
    size_t from = link.count();
    link.send({{"cmd", "window"}});
    auto w = link.wait_ev("window", 20s, from);
    if (!w) ADD_FAILURE() << "the window was not described";
    return w.value_or(json());
  }

  size_t index_of(const std::string& ev, size_t from = 0) {
    auto all = link.records();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].value("ev", "") == ev) return i;
    return std::string::npos;
  }
};

// ---- start-up ----------------------------------------------------------------

// The runtime's version is checked before anything is created; the custom
// schemes and the minimum version travel in the environment's options; both
// document scripts are in place before the first navigation, which goes to
// the program's own page; the web view's data lives in the local folder.
TEST(WebView2Window, StartsWithSchemesAndScriptsBeforeTheFirstNavigation) {
  Session s;
  s.start();
  json doc = s.ready();
  ASSERT_TRUE(s.link.sync());

  auto compare = s.link.of("compare");
  ASSERT_FALSE(compare.empty()) << "the runtime's version was not compared with the minimum";
  EXPECT_EQ(compare.front()["b"], kMinimumRuntime);
  EXPECT_LT(s.index_of("compare"), s.index_of("create_environment"));

  auto env = s.link.of("create_environment");
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0]["target_version"], kMinimumRuntime);
  EXPECT_EQ(env[0]["schemes"], json::parse(R"([
      {"name":"qelvarn","secure":true,"authority":true,"origins":[]},
      {"name":"asset","secure":true,"authority":true,"origins":["qelvarn://localhost"]}])"));
  EXPECT_EQ(env[0]["user_data"], wine_path(s.tmp / "local" / "com.qelvarn.client" / "webview2"));
  // The program made the folder, for its user only, before the runtime saw
  // it (Wine reads the folder's mode back as entries for the owner, SYSTEM
  // and Everyone: only the first two may appear).
  EXPECT_TRUE(env[0]["user_data_existed"]) << "the program did not make the web view's data folder";
  const json access = env[0].value("access", json::object());
  ASSERT_FALSE(access.value("entries", json::array()).empty()) << env[0];
  EXPECT_FALSE(access.value("everyone", true));
  for (const json& entry : access["entries"]) {
    EXPECT_EQ(entry["type"], "allow") << entry;
    EXPECT_TRUE(entry["sid"] == env[0]["user"] || entry["sid"] == "S-1-5-18")
        << "the data folder is open to " << entry << " (user " << env[0]["user"] << ")";
  }

  auto controller = s.link.of("create_controller");
  ASSERT_EQ(controller.size(), 1u);
  EXPECT_TRUE(controller[0]["parent"]);
  // Per-monitor aware (Wine does not tell v2 from v1; the manifest asks v2).
  EXPECT_EQ(controller[0]["awareness"], 2) << "the window is not per-monitor DPI aware: " << controller[0];

  auto scripts = s.link.of("add_script");
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_NE(scripts[0]["script"].get<std::string>().find("messageHandlers"), std::string::npos);
  EXPECT_NE(scripts[1]["script"].get<std::string>().find("data-qelvarn-drag-region"), std::string::npos);
  auto navigations = s.link.of("navigate");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0]["uri"], kPage);
  size_t second_script = 0;
  auto all = s.link.records();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i]["ev"] == "add_script") second_script = i;
  EXPECT_LT(second_script, s.index_of("navigate"));
  EXPECT_EQ(doc["scripts"], json::array({"1", "2"}));
  // The new document is numbered before anything else runs in it.
  auto first_script = s.link.wait_ev("execute", 10s, s.index_of("document"));
  ASSERT_TRUE(first_script);
  EXPECT_EQ((*first_script)["script"], "window.__QELVARN_DOCUMENT__=1;");

  for (const char* setting : {"IsWebMessageEnabled", "IsScriptEnabled"}) {
    bool on = false;
    for (const auto& r : s.link.of("setting"))
      if (r["name"] == setting) on = r["value"];
    EXPECT_TRUE(on) << setting;
  }
  EXPECT_FALSE(s.app->wait_exit(0ms)) << "the program ended: " << s.app->err();
}

// The program carries its application manifest: per-monitor DPI awareness
// (v2) from the start, common controls 6 for its message boxes, and the only
// Windows versions it runs on, 10 and 11 (7, 8 and 8.1 get no runtime recent
// enough).
TEST(WebView2Window, TheProgramCarriesItsManifest) {
  const std::string exe = read_file(QELVARN_WINDOWS_TREE_DIR "/tests/standin-app/qelvarn.exe");
  for (const char* part : {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2",
                           "true/pm</dpiAware>", "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                           "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"})
    EXPECT_NE(exe.find(part), std::string::npos) << part;
  size_t listed = 0;
  for (size_t at = exe.find("<supportedOS "); at != std::string::npos; at = exe.find("<supportedOS ", at + 1)) ++listed;
  EXPECT_EQ(listed, 1u) << "the manifest lists other Windows versions than 10 and 11";
}

// ---- what the page is served ----------------------------------------------------

// The same answers as the GTK window: both carry app_scheme_response and
// asset_scheme_response; here they must arrive whole through the runtime's
// response objects (status, header lines, bytes).
TEST(WebView2Window, ServesThePageAndLocalFilesAsTheOtherWindowDoes) {
  Session s;
  testing::write_file(s.tmp / "clients" / "icons" / "mage.png", std::string("\x89PNG\r\n\x1a\n\0bytes", 14));
  testing::write_file(s.tmp / "outside.txt", "not for the page");
  s.start();
  s.ready();

  const EmbeddedAssetSet& set = embedded_asset_set();
  auto index = s.link.wait([](const json& r) { return r.value("ev", json()) == "response" && r.value("uri", json()) == kPage; });
  ASSERT_TRUE(index);
  std::string page = unbase64((*index)["body"]);
  WebResponse want = app_scheme_response(&set, PageSource::embedded(), kPage);
  EXPECT_EQ((*index)["status"], 200);
  EXPECT_EQ(header_pairs((*index)["headers"]), want.headers);
  EXPECT_EQ(page, want.body);

  // A hashed asset the page names, a missing file, and local files inside
  // and outside the open folders.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, std::regex(R"re(/assets/[A-Za-z0-9_.-]+\.js)re"))) << page;
  const std::string asset = "qelvarn://localhost" + m.str();
  std::string png = wine_path(s.tmp / "clients" / "icons" / "mage.png");
  std::replace(png.begin(), png.end(), '\\', '/');
  std::string outside = wine_path(s.tmp / "outside.txt");
  std::replace(outside.begin(), outside.end(), '\\', '/');
  struct Case {
    std::string uri;
    int status;
    std::string content_type;
    std::string body;  // empty: compare with the embedded set
  };
  const std::vector<Case> cases = {
      {asset, 200, "", ""},
      {"qelvarn://localhost/missing.js", 404, "text/plain", ""},
      {"qelvarn://localhost/index.html?x=1#top", 200, "", ""},
      {"asset://localhost/" + png, 200, "image/png", std::string("\x89PNG\r\n\x1a\n\0bytes", 14)},
      {"asset://localhost/" + outside, 403, "text/plain", ""},
      {"asset://localhost/" + png.substr(0, png.rfind('/')) + "/../mage.png", 400, "text/plain", ""},
      {"asset://localhost/Z:/nowhere/none.png", 404, "text/plain", ""},
  };
  for (const Case& c : cases) {
    size_t from = s.link.count();
    s.link.send({{"cmd", "request"}, {"uri", c.uri}});
    auto r = s.link.wait([&](const json& r) { return r.value("ev", json()) == "response" && r.value("uri", json()) == c.uri; }, 20s, from);
    ASSERT_TRUE(r) << c.uri;
    EXPECT_EQ((*r)["status"], c.status) << c.uri;
    auto headers = header_pairs((*r)["headers"]);
    std::string body = unbase64((*r)["body"]);
    if (c.uri.starts_with("qelvarn:")) {
      WebResponse w = app_scheme_response(&set, PageSource::embedded(), c.uri);
      EXPECT_EQ(w.status, c.status) << c.uri;
      EXPECT_EQ(headers, w.headers) << c.uri;
      EXPECT_EQ(body, w.body) << c.uri;
    } else {
      ASSERT_FALSE(headers.empty()) << c.uri;
      EXPECT_EQ(headers.front(), (std::pair<std::string, std::string>("Content-Type", c.content_type))) << c.uri;
      EXPECT_EQ(body, c.body) << c.uri;
    }
  }
}

// ---- the bridge -----------------------------------------------------------------

// A call of the program's page is answered in the page; the same call from
// another origin or from a frame is not; room events reach the page's
// listener in batches while the page is busy; a new document keeps neither
// the old one's listeners nor its answers.
TEST(WebView2Window, TheBridgeAnswersOnlyTheProgramsPageAndForgetsAnOldDocument) {
  Session s;
  s.orch.add_player("ana", "pw", "Ana");
  const std::string room = s.orch.create_room("ana", "naxxramas", "10n")["id"];
  s.start();
  s.ready();

  auto login = [](int id) {
    return json{{"id", id}, {"cmd", "login"}, {"args", {{"username", "ana"}, {"password", "pw"}}}};
  };
  s.post(login(1), "https://elsewhere.example/index.html");
  s.post(login(2), kPage, /*main_frame=*/false);
  s.post(login(3));
  auto signed_in = s.answer(3);
  ASSERT_TRUE(signed_in) << s.app->out();
  EXPECT_NE((*signed_in)["script"].get<std::string>().find("if(window.__QELVARN_DOCUMENT__===1){"), std::string::npos);
  ASSERT_TRUE(s.link.sync());
  EXPECT_FALSE(s.answer(1, true, 0ms) || s.answer(1, false, 0ms)) << "a foreign page was answered";
  // The frame's message went to whatever the program subscribed to on the
  // frame (the web view's message event is the main frame's only).
  ASSERT_EQ(s.link.of("frame_message").size(), 1u);
  EXPECT_FALSE(s.answer(2, true, 0ms) || s.answer(2, false, 0ms)) << "a frame was answered";
  EXPECT_EQ(s.orch.requests("POST", "/v1/auth/login").size(), 1u);

  // Room events: the first goes at once; while the page has not finished
  // with it (the stand-in holds its completion) the next ones queue and then
  // arrive together.
  s.post({{"id", 4}, {"cmd", "plugin:event|listen"},
          {"args", {{"event", "room:event"}, {"target", {{"kind", "Any"}}}, {"handler", 77}}}});
  ASSERT_TRUE(s.answer(4));
  s.post({{"id", 5}, {"cmd", "join_room"}, {"args", {{"roomId", room}}}});
  ASSERT_TRUE(s.answer(5));
  ASSERT_TRUE(s.orch.wait_for_subscribers(room, 1, 20s));
  ASSERT_TRUE(s.link.sync());
  s.link.send({{"cmd", "hold_scripts"}, {"on", true}});
  ASSERT_TRUE(s.link.sync());
  size_t from = s.link.count();
  const int kEvents = 6;
  auto joined = [](const std::string& name) {
    return json{{"t", "player_joined"}, {"player_id", OrchestratorDouble::new_uuid()}, {"username", name},
                {"display_name", name}};
  };
  for (int i = 0; i < kEvents; ++i) s.orch.push(room, joined("p" + std::to_string(i)));
  ASSERT_TRUE(s.link.wait([](const json& r) { return events_for(r, 77) > 0; }, 20s, from));
  std::this_thread::sleep_for(500ms);  // the rest queue behind the held one
  s.link.send({{"cmd", "hold_scripts"}, {"on", false}});
  size_t delivered = 0, largest = 0;
  ASSERT_TRUE(s.link.wait(
      [&](const json& r) {
        size_t n = events_for(r, 77);
        delivered += n;
        largest = std::max(largest, n);
        return delivered >= kEvents;
      },
      20s, from))
      << delivered << " events delivered";
  EXPECT_GT(largest, 1u) << "no batch";

  // A new document: a call of the old one answered late is dropped, and
  // the old listener hears nothing more.
  s.orch.script("POST", "/v1/auth/login", Reply::delayed(1500ms));
  s.post(login(6));
  ASSERT_TRUE(s.orch.wait_for_request("POST", "/v1/auth/login", 10s));
  from = s.link.count();
  s.link.send({{"cmd", "navigate"}, {"uri", kPage}});
  auto mark = s.link.wait([](const json& r) { return r.value("ev", json()) == "execute" && r.value("script", json()) == "window.__QELVARN_DOCUMENT__=2;"; },
                          20s, from);
  ASSERT_TRUE(mark);
  s.orch.push(room, joined("late"));
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(s.link.sync());
  for (const auto& r : s.link.of("execute", from)) {
    EXPECT_EQ(events_for(r, 77), 0u) << "the old document's listener got an event: " << r["script"];
    if (answers(r, 6) || answers(r, 6, false))
      EXPECT_NE(r["script"].get<std::string>().find("__QELVARN_DOCUMENT__===1)"), std::string::npos)
          << "the old document's answer reached the new one";
  }
  // The new document's own calls are answered in it.
  s.post({{"id", 1}, {"cmd", "get_default_orchestrator_url"}, {"args", json::object()}});
  auto fresh = s.answer(1, true, 20s, from);
  ASSERT_TRUE(fresh);
  EXPECT_NE((*fresh)["script"].get<std::string>().find("__QELVARN_DOCUMENT__===2)"), std::string::npos);
}

// ---- the window's own paths ---------------------------------------------------------

// Closing by the page's button, by the system's close and by the end of the
// session all leave the held room on the orchestrator and end with 0.
struct CloseCase {
  const char* name;
  std::vector<json> commands;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class WebView2WindowClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(WebView2WindowClose, LeavesTheRoomAndEndsWithZero) {
  Session s;
  s.start();
  s.ready();
  const std::string room = s.join_room();
  ASSERT_TRUE(s.orch.wait_for_subscribers(room, 1, 20s));
  for (const json& c : GetParam().commands) {
    if (c.value("cmd", "") == "page") {
      s.post(c["call"]);
    } else {
      s.link.send(c);
    }
  }
  EXPECT_TRUE(s.room_left(room)) << "the room was not left";
  auto code = s.app->wait_exit(20s);
  ASSERT_TRUE(code) << "the program did not end";
  EXPECT_EQ(*code, 0) << s.app->err();
  if (auto sent = s.link.wait([](const json& r) { return r.value("ev", json()) == "sent" && r.value("msg", json()) == kWmQueryEndSession; }, 0ms))
    EXPECT_EQ((*sent)["result"], 1) << "the session's end was refused";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WebView2WindowClose,
    ::testing::Values(
        CloseCase{"PageButton",
                  {json{{"cmd", "page"},
                        {"call", {{"id", 9}, {"cmd", "plugin:window|close"}, {"args", {{"label", "main"}}}}}}}},
        CloseCase{"SystemClose", {json{{"cmd", "post"}, {"msg", kWmClose}}}},
        CloseCase{"SessionEnd",
                  {json{{"cmd", "send"}, {"msg", kWmQueryEndSession}, {"wparam", 0}, {"lparam", 0}},
                   json{{"cmd", "send"}, {"msg", kWmEndSession}, {"wparam", 1}, {"lparam", 0}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The window opens centred on the work area of a common laptop's screen
// (1366 x 768, Xvfb's here), never larger than it: its configured 1440 x 900
// shrinks and the page's zoom with it, so the page lays out whole.
TEST(WebView2Window, OpensCentredAndFittedToTheWorkArea) {
  Session s;
  s.start();
  s.ready();
  auto zoom = s.link.wait_ev("zoom", 20s);
  ASSERT_TRUE(zoom) << "no zoom given";
  s.link.send({{"cmd", "window"}});
  auto window = s.link.wait_ev("window", 20s);
  ASSERT_TRUE(window);
  auto w = (*window)["work"];
  const WindowRect area{w[0], w[1], w[2].get<int>() - w[0].get<int>(), w[3].get<int>() - w[1].get<int>()};
  ASSERT_LT(area.width, 1440) << "the screen is not smaller than the window";
  WindowFit fit = fit_window(area, 1.0, 1440, 900, 1.0);
  EXPECT_LT(fit.shrink, 1.0);
  EXPECT_EQ((*window)["rect"], json::array({fit.window.x, fit.window.y, fit.window.x + fit.window.width,
                                           fit.window.y + fit.window.height}));
  EXPECT_NEAR((*zoom)["value"].get<double>(),
              fitted_zoom(dpi::compute_zoom(dpi::DEFAULT_TARGET_SCALE, 1.0), fit.shrink), 1e-9);
  auto bounds = s.link.of("bounds");
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back()["rect"], json::array({0, 0, fit.window.width, fit.window.height}));
}

// Minimised, the web view is hidden and gets no empty bounds; restored, it
// shows again. A DPI change moves the window to the suggested rectangle and
// sets the zoom for the new scale. A renderer that fails is reloaded.
TEST(WebView2Window, MinimiseDpiChangeAndRendererFailure) {
  Session s;
  ASSERT_TRUE(s.open());

  size_t from = s.link.count();
  s.link.send({{"cmd", "show"}, {"how", kSwMinimize}});
  auto shown = s.link.wait_ev("shown", 20s, from);
  ASSERT_TRUE(shown);
  EXPECT_TRUE((*shown)["iconic"]) << "Wine did not minimise the window";
  ASSERT_TRUE(s.link.sync());
  auto hidden = s.link.of("visible", from);
  ASSERT_FALSE(hidden.empty()) << "the web view was not hidden";
  EXPECT_FALSE(hidden.back()["value"]);
  for (const auto& b : s.link.of("bounds", from)) {
    auto r = b["rect"];
    EXPECT_GT(r[2].get<int>() - r[0].get<int>(), 0) << b;
    EXPECT_GT(r[3].get<int>() - r[1].get<int>(), 0) << b;
  }
  from = s.link.count();
  s.link.send({{"cmd", "show"}, {"how", kSwRestore}});
  ASSERT_TRUE(s.link.wait_ev("shown", 20s, from));
  ASSERT_TRUE(s.link.sync());
  auto visible = s.link.of("visible", from);
  ASSERT_FALSE(visible.empty()) << "the web view was not shown again";
  EXPECT_TRUE(visible.back()["value"]);

  // To a monitor of 144 dpi: the window takes the rectangle the system
  // suggests, also where it reaches past the work area (a window dragged
  // halfway onto the other monitor stays there), and the zoom follows the new
  // scale. Only a suggestion larger than the work area is shrunk to fit,
  // and the zoom with it.
  json w = s.window()["work"];
  const WindowRect area{w[0], w[1], w[2].get<int>() - w[0].get<int>(), w[3].get<int>() - w[1].get<int>()};
  double shrink = fit_window(area, 1.0, 1440, 900, 1.0).shrink;  // as it opened
  struct Suggestion {
    const char* what;
    WindowRect rect;
    bool shrunk;
  } suggestions[] = {
      {"inside the work area", {100, 50, 1000, 700}, false},
      {"straddling the right and bottom edges", {area.x + area.width - 400, area.y + area.height - 300, 1000, 700},
       false},
      {"straddling the left edge", {area.x - 500, 40, 900, 600}, false},
      {"larger than the work area", {area.x - 200, area.y + 100, area.width + 800, area.height + 600}, true},
  };
  for (const auto& suggestion : suggestions) {
    SCOPED_TRACE(suggestion.what);
    const WindowRect& r = suggestion.rect;
    from = s.link.count();
    s.link.send({{"cmd", "dpi"}, {"dpi", 144}, {"rect", {r.x, r.y, r.x + r.width, r.y + r.height}}});
    ASSERT_TRUE(s.link.wait_ev("sent", 20s, from));
    WindowFit fit = fit_suggested(area, r, shrink, 1.0);
    const WindowRect& want = fit.window;
    if (suggestion.shrunk) {
      EXPECT_LT(fit.shrink, shrink);
      EXPECT_TRUE(want.width == area.width || want.height == area.height) << "not fitted to the work area";
      EXPECT_GE(want.x, area.x);
      EXPECT_GE(want.y, area.y);
      EXPECT_LE(want.x + want.width, area.x + area.width);
      EXPECT_LE(want.y + want.height, area.y + area.height);
    } else {
      EXPECT_EQ(want, r);
    }
    json window = s.window();
    EXPECT_EQ(window["rect"], json::array({want.x, want.y, want.x + want.width, want.y + want.height})) << window;
    auto zoom = s.link.wait_ev("zoom", 20s, from);
    ASSERT_TRUE(zoom);
    EXPECT_NEAR((*zoom)["value"].get<double>(),
                fitted_zoom(dpi::compute_zoom(dpi::DEFAULT_TARGET_SCALE, 1.5), fit.shrink), 1e-9);
    ASSERT_TRUE(s.link.sync());
    auto bounds = s.link.of("bounds");
    ASSERT_FALSE(bounds.empty());
    EXPECT_EQ(bounds.back()["rect"], json::array({0, 0, want.width, want.height}));
    shrink = fit.shrink;
  }
  // A suggestion without area (none of the system's: sent by another
  // program) leaves no 1-pixel window: it is fitted as at opening.
  from = s.link.count();
  s.link.send({{"cmd", "dpi"}, {"dpi", 144}, {"rect", {500, 500, 400, 300}}});
  ASSERT_TRUE(s.link.wait_ev("sent", 20s, from));
  const WindowRect opened = fit_window(area, 1.5, 1440, 900, 1.0).window;
  EXPECT_EQ(s.window()["rect"],
            json::array({opened.x, opened.y, opened.x + opened.width, opened.y + opened.height}));

  // The renderer ends: the page is loaded again.
  from = s.link.count();
  s.link.send({{"cmd", "process_failed"}, {"kind", 1}});
  ASSERT_TRUE(s.link.wait_ev("reload", 20s, from)) << "the page was not reloaded";
  ASSERT_TRUE(s.link.wait_ev("document", 20s, from));
  EXPECT_FALSE(s.app->wait_exit(0ms));
}

// The runtime reports a renderer that does not answer every few seconds
// until it does, also when the machine is only busy: a report or a few are
// logged and the page is kept; reports that go on for half a minute reload
// it, once.
TEST(WebView2Window, AnUnresponsiveRendererIsReloadedOnlyWhenItStaysSo) {
  Session s;
  ASSERT_TRUE(s.open());
  size_t from = s.link.count();
  s.link.send({{"cmd", "process_failed"}, {"kind", 2}});
  ASSERT_TRUE(s.link.sync());
  EXPECT_TRUE(s.link.of("reload", from).empty()) << "the page was reloaded on one report";

  from = s.link.count();
  s.link.send({{"cmd", "process_failed"}, {"kind", 2}, {"times", 36}, {"every_ms", 1000}});
  ASSERT_TRUE(s.link.wait_ev("reports_done", 90s, from));
  ASSERT_TRUE(s.link.sync());
  EXPECT_EQ(s.link.of("process_failed", from).size(), 36u);
  EXPECT_EQ(s.link.of("reload", from).size(), 1u) << "the page stayed unresponsive for 35 s";
  EXPECT_EQ(s.link.of("document", from).size(), 1u);
  EXPECT_FALSE(s.app->wait_exit(0ms));
}

// A page whose renderer keeps ending is reloaded three times; after that
// it is left as it is (and the program goes on).
TEST(WebView2Window, ARendererThatKeepsEndingIsReloadedThreeTimes) {
  Session s;
  ASSERT_TRUE(s.open());
  size_t from = s.link.count();
  for (int i = 0; i < 4; ++i) {
    size_t before = s.link.count();
    s.link.send({{"cmd", "process_failed"}, {"kind", 1}});
    ASSERT_TRUE(s.link.wait_ev("process_failed", 20s, before));
    ASSERT_TRUE(s.link.sync());
  }
  EXPECT_EQ(s.link.of("reload", from).size(), 3u);
  EXPECT_EQ(s.link.of("document", from).size(), 3u);
  EXPECT_FALSE(s.app->wait_exit(0ms));
  EXPECT_NE(s.app->out().find("no longer reloaded"), std::string::npos) << s.app->out();
}

bool sizemove(const json& r, bool enter) { return r.value("ev", "") == "sizemove" && r.value("enter", !enter) == enter; }

// A window move started by the page's drag strip, the primary button held on
// the window, runs the system's move loop: the window follows the pointer
// until the button is released, and meanwhile the page's calls are answered
// (the loop does not run inside the work handed to the main thread).
TEST(WebView2WindowPointer, AWindowMoveFollowsTheHeldButtonAndPageCallsAreAnsweredMeanwhile) {
  Session s;
  ASSERT_TRUE(s.open());
  json before = s.window()["rect"];
  ASSERT_TRUE(before.is_array());
  const int x = (before[0].get<int>() + before[2].get<int>()) / 2, y = before[1].get<int>() + 20;
  struct Release {
    ~Release() { pointer("mouseup 1"); }
  } release;
  ASSERT_TRUE(pointer("mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1"));
  ASSERT_TRUE(wait_for([&] { return s.window().value("left_button", false); }, 10s))
      << "Wine did not report the press";
  size_t from = s.link.count();
  s.post({{"id", 12}, {"cmd", "plugin:window|start_dragging"}, {"args", json::object()}});
  ASSERT_TRUE(s.link.wait([](const json& r) { return sizemove(r, true); }, 10s, from)) << "no move started";
  size_t during = s.link.count();
  s.post({{"id", 13}, {"cmd", "get_default_orchestrator_url"}, {"args", json::object()}});
  EXPECT_TRUE(s.answer(13, true, 10s, from)) << "no answer during the move";
  EXPECT_TRUE(s.link.of("sizemove", during).empty()) << "the move ended with the button still down";

  ASSERT_TRUE(pointer("mousemove " + std::to_string(x - 50) + " " + std::to_string(y + 30) + " mouseup 1"));
  ASSERT_TRUE(s.link.wait([](const json& r) { return sizemove(r, false); }, 10s, from)) << "the move did not end";
  json after = s.window()["rect"];
  EXPECT_EQ(after, json::array({before[0].get<int>() - 50, before[1].get<int>() + 30, before[2].get<int>() - 50,
                                before[3].get<int>() + 30}));
  EXPECT_FALSE(s.app->wait_exit(0ms));
}

// A drag asked for once the button is up (a quick click on the drag strip, a
// release while the program was busy) starts no move, which would otherwise
// carry the window with the pointer until the next click; the page's next
// call is answered as usual.
TEST(WebView2WindowPointer, ADragAskedForWithTheButtonUpStartsNoMove) {
  Session s;
  ASSERT_TRUE(s.open());
  json before = s.window();
  ASSERT_FALSE(before.value("left_button", true)) << "the button is down before the test";
  size_t from = s.link.count();
  s.post({{"id", 12}, {"cmd", "plugin:window|start_dragging"}, {"args", json::object()}});
  ASSERT_TRUE(s.answer(12, true, 10s, from));
  // Posted after the drag's own message: handled once a move would have
  // started.
  s.post({{"id", 13}, {"cmd", "get_default_orchestrator_url"}, {"args", json::object()}});
  ASSERT_TRUE(s.answer(13, true, 10s, from));
  ASSERT_TRUE(s.link.sync());
  EXPECT_TRUE(s.link.of("sizemove", from).empty()) << "a window move started with the button up";
  ASSERT_TRUE(pointer("mousemove 5 5"));
  ASSERT_TRUE(s.link.sync());
  EXPECT_EQ(s.window()["rect"], before["rect"]);
  EXPECT_FALSE(s.app->wait_exit(0ms));
}

// The browser process ends: the web view is made again once; when that one's
// browser ends too, the player is told and the program ends with 1.
TEST(WebView2Window, ABrowserFailureRecreatesTheViewOnceThenTellsThePlayer) {
  Session s;
  ASSERT_TRUE(s.open());
  size_t from = s.link.count();
  s.link.send({{"cmd", "process_failed"}, {"kind", 0}});
  auto again = s.link.wait_ev("create_environment", 20s, from);
  ASSERT_TRUE(again) << "the web view was not made again";
  auto doc = s.link.wait_ev("document", 20s, from);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["scripts"].size(), 2u);
  s.post({{"id", 1}, {"cmd", "get_default_orchestrator_url"}, {"args", json::object()}});
  EXPECT_TRUE(s.answer(1, true, 20s, from)) << "the new web view's page is not answered";

  s.link.send({{"cmd", "process_failed"}, {"kind", 0}});
  auto code = s.app->wait_exit(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
  EXPECT_NE(s.app->err().find("Qelvarn doit s'arrêter : le navigateur intégré (Microsoft Edge WebView2) s'est arrêté"),
            std::string::npos)
      << s.app->err();
}

// The old web view never finishes the scripts it was given before its
// browser process ended: the new web view's page gets the room's events all
// the same.
TEST(WebView2Window, RoomEventsReachTheNewWebViewWhenTheOldOneNeverFinishedItsScripts) {
  Session s;
  s.start();
  s.ready();
  const std::string room = s.join_room();
  s.post({{"id", 4}, {"cmd", "plugin:event|listen"},
          {"args", {{"event", "room:event"}, {"target", {{"kind", "Any"}}}, {"handler", 77}}}});
  ASSERT_TRUE(s.answer(4));
  ASSERT_TRUE(s.orch.wait_for_subscribers(room, 1, 20s));
  ASSERT_TRUE(s.link.sync());
  auto joined = [](const std::string& name) {
    return json{{"t", "player_joined"}, {"player_id", OrchestratorDouble::new_uuid()}, {"username", name},
                {"display_name", name}};
  };
  s.link.send({{"cmd", "hold_scripts"}, {"on", true}});
  ASSERT_TRUE(s.link.sync());
  size_t from = s.link.count();
  s.orch.push(room, joined("before"));
  ASSERT_TRUE(s.link.wait([](const json& r) { return events_for(r, 77) > 0; }, 20s, from));

  from = s.link.count();
  s.link.send({{"cmd", "process_failed"}, {"kind", 0}});
  ASSERT_TRUE(s.link.wait_ev("create_environment", 20s, from)) << "the web view was not made again";
  ASSERT_TRUE(s.link.wait_ev("document", 20s, from));
  s.post({{"id", 1}, {"cmd", "plugin:event|listen"},
          {"args", {{"event", "room:event"}, {"target", {{"kind", "Any"}}}, {"handler", 88}}}});
  ASSERT_TRUE(s.answer(1, true, 20s, from));
  ASSERT_TRUE(s.link.sync());
  from = s.link.count();
  const int kEvents = 3;
  for (int i = 0; i < kEvents; ++i) s.orch.push(room, joined("after" + std::to_string(i)));
  auto delivered = [&] {
    size_t n = 0;
    for (const json& r : s.link.of("execute", from)) n += events_for(r, 88);
    return n;
  };
  EXPECT_TRUE(wait_for([&] { return delivered() >= kEvents; }, 20s))
      << delivered() << " of " << kEvents << " events reached the new page";
  EXPECT_FALSE(s.app->wait_exit(0ms));
}

// ---- failures at start-up ---------------------------------------------------------------

// Each cause gets its own message (on standard error here, in a box for the
// player) and the program ends with 1; a runtime that fails to start is
// tried again a few times first.
struct FailureCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::vector<std::string> message;  // parts the message holds
  int environments;                  // environment creations attempted
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WebView2WindowFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WebView2WindowFailure, NamesTheCauseAndEndsWithOne) {
  Session s;
  s.start(GetParam().env);
  auto code = s.app->wait_exit(60s);
  ASSERT_TRUE(code) << "the program did not end";
  EXPECT_EQ(*code, 1);
  std::string err = s.app->err();
  for (const std::string& part : GetParam().message) EXPECT_NE(err.find(part), std::string::npos) << part << "\n" << err;
  EXPECT_NE(err.find("Qelvarn ne peut pas démarrer : "), std::string::npos) << err;
  EXPECT_EQ(s.link.of("create_environment").size(), static_cast<size_t>(GetParam().environments));
  EXPECT_TRUE(s.link.of("navigate").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, WebView2WindowFailure,
    ::testing::Values(
        FailureCase{"RuntimeMissing",
                    {{"QELVARN_STANDIN_VERSION", "none"}},
                    {"le runtime Microsoft Edge WebView2 est introuvable", "Installez le runtime"},
                    0},
        FailureCase{"RuntimeTooOld",
                    {{"QELVARN_STANDIN_VERSION", "109.0.1518.78"}},
                    {"(version 109.0.1518.78) est trop ancien", "110.0.1587.40", "Mettez à jour le runtime"},
                    0},
        FailureCase{"RuntimeFails",
                    {{"QELVARN_STANDIN_ENV_FAIL", "0x80004005"}},
                    {"n'a pas pu être lancé (erreur 0x80004005)"},
                    4},
        FailureCase{"DataFolderDenied",
                    {{"QELVARN_STANDIN_ENV_FAIL", "0x80070005"}},
                    {"(erreur 0x80070005)", "dossier de données"},
                    4},
        FailureCase{"DataFolderInUse",
                    {{"QELVARN_STANDIN_ENV_FAIL", "0x8007139F"}},
                    {"(erreur 0x8007139F)", "autre instance"},
                    4},
        FailureCase{"PageScriptsRefused",
                    {{"QELVARN_STANDIN_SCRIPT_FAIL", "1"}},
                    {"n'a pas pu préparer la page"},
                    1}),
    [](const auto& info) { return std::string(info.param.name); });

// On Windows 7, 8 and 8.1 the last runtime the system receives (109) is older
// than the window needs: the player is told that Qelvarn needs Windows 10,
// never to install or update the runtime. Wine plays those versions for a
// copy of the program under a name of its own (its per-program setting).
TEST(WebView2Window, BeforeWindows10ThePlayerIsToldWindows10IsNeeded) {
  struct Case {
    const char* wine_version;
    const char* runtime;
  } cases[] = {{"win7", "109.0.1518.78"}, {"win81", "none"}, {"win8", "109.0.1518.78"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wine_version);
    Session s;
    const std::string name = std::string("qelvarn-") + c.wine_version + ".exe";
    std::filesystem::path folder = s.tmp / "program";
    std::filesystem::create_directories(folder);
    const std::filesystem::path app_folder = QELVARN_WINDOWS_TREE_DIR "/tests/standin-app";
    std::filesystem::copy_file(app_folder / "qelvarn.exe", folder / name);
    std::filesystem::copy_file(app_folder / "WebView2Loader.dll", folder / "WebView2Loader.dll");
    std::string setting = "DISPLAY=" + x_display() + " timeout 120 sh " QELVARN_SOURCE_DIR "/cmake/wine-run.sh " +
                          QELVARN_WINDOW_PREFIX + " reg add 'HKCU\\Software\\Wine\\AppDefaults\\" + name +
                          "' /v Version /d " + c.wine_version + " /f >/dev/null 2>&1";
    ASSERT_EQ(std::system(setting.c_str()), 0) << setting;
    s.exe = (folder / name).string();
    s.start({{"QELVARN_STANDIN_VERSION", c.runtime}});
    auto code = s.app->wait_exit(60s);
    ASSERT_TRUE(code) << "the program did not end";
    EXPECT_EQ(*code, 1);
    std::string err = s.app->err();
    EXPECT_NE(err.find("Qelvarn ne peut pas démarrer : cette version de Windows ne peut pas recevoir le runtime "
                       "Microsoft Edge WebView2 dont Qelvarn a besoin (version 110.0.1587.40 ou plus récente)."),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Qelvarn demande Windows 10 ou une version plus récente."), std::string::npos) << err;
    EXPECT_EQ(err.find("Installez le runtime"), std::string::npos) << err;
    EXPECT_EQ(err.find("Mettez à jour le runtime"), std::string::npos) << err;
    EXPECT_TRUE(s.link.of("create_environment").empty());
  }
}

// A runtime that fails to start a couple of times and then starts is used.
TEST(WebView2Window, ARuntimeThatFailsToStartIsTriedAgain) {
  Session s;
  s.start({{"QELVARN_STANDIN_ENV_FAIL", "0x8007139F:2"}});
  s.ready();
  EXPECT_EQ(s.link.of("create_environment").size(), 3u);
  EXPECT_FALSE(s.app->wait_exit(0ms));
}

}  // namespace
}  // namespace qelvarn::testing

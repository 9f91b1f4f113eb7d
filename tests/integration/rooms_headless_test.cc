// The room commands and the room's event stream end to end: the headless
// program against the orchestrator test double.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/app_identity.h"
#include "base/utf8.h"
#include "integration/headless_process.h"
#include "orchestrator/orchestrator_double.h"
#include "test_support.h"

namespace qelvarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::HeadlessProcess;
using testing::OrchestratorDouble;
using testing::Reply;

json ok(const json& v) { return json{{"ok", v}}; }
json err(const std::string& text) { return json{{"err", text}}; }

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A user's machine: folders, a stand-in game client and the program's
// settings pointing at the test double (with a trailing "/" on the address,
// so every target starts with "//").
struct Machine {
  testing::TempDir tmp;
  OrchestratorDouble orch;
  fs::path wotlk = tmp / "clients" / "wotlk";

  Machine() {
    // The stand-in game logs each start to games.log beside it.
    testing::install_standin_game(wotlk);
    fs::create_directories(wotlk / "Data" / "enUS");
  }

  HeadlessProcess::EnvChanges env(std::string backoff_ms = "1000") const {
    return {
        {"XDG_CONFIG_HOME", (tmp / "xdg").string()},
        {"HOME", tmp.path().string()},
        {"QELVARN_CLIENT_CACHE_ROOT", (tmp / "clients").string()},
        {"QELVARN_CLIENT_ROOT", wotlk.string()},
        {"QELVARN_TBC_ROOT", (tmp / "no-tbc-client").string()},
        {"QELVARN_LAUNCHER_PREFIX", testing::game_launcher_prefix()},
        {"QELVARN_ORCHESTRATOR_URL", orch.base_url() + "/"},
        {"QELVARN_TEST_BACKOFF_MS", backoff_ms},
        {"QELVARN_LOG", "info,qelvarn_lib=debug"},
        {"NO_COLOR", "1"},
    };
  }

  std::unique_ptr<HeadlessProcess> start(std::string backoff_ms = "1000") {
    return std::make_unique<HeadlessProcess>(QELVARN_HEADLESS_BIN, env(std::move(backoff_ms)), tmp / "log.txt");
  }

  // Signs "ana" in through the program; returns her token.
  std::string sign_in(HeadlessProcess& app) {
    orch.add_player("ana", "pw", "Ana");
    json r = app.call("login", {{"username", "ana"}, {"password", "pw"}});
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return "Bearer " + app_token();
  }
  std::string app_token() const {
    json s = json::parse(testing::read_file(tmp / "xdg" / "com.qelvarn.client" / "session.json"));
    return s["token"];
  }

  std::size_t launches() const {
    std::size_t n = 0;
    const std::string log = testing::read_file(wotlk / "games.log");
    for (std::size_t pos = 0; (pos = log.find("start ", pos)) != std::string::npos; ++pos) ++n;
    return n;
  }
};

#ifdef QELVARN_HEADLESS_BIN

TEST(RoomsHeadless, CommandsSendExactRequestsAndReportFailures) {
  Machine m;
  auto app = m.start();
  const std::string bearer = m.sign_in(*app);

  // Raid templates: no bearer; the expansion is one encoded query value.
  EXPECT_EQ((*app).call("fetch_raid_templates", {{"expansion", "a b&c#\xc3\xa9/~"}}), ok(json::array()));
  auto tpl = m.orch.requests("GET", "/v1/raid-templates").back();
  EXPECT_EQ(tpl.target, "//v1/raid-templates?expansion=a%20b%26c%23%C3%A9%2F~");
  EXPECT_FALSE(tpl.header("authorization"));
  json wotlk = app->call("fetch_raid_templates", {{"expansion", "wotlk"}});
  ASSERT_EQ(wotlk["ok"].size(), 1u) << wotlk.dump();
  EXPECT_EQ(wotlk["ok"][0]["modes"][1], (json{{"id", "25n"}, {"size", 25}, {"label", "25 joueurs"},
                                               {"base_points", 250}, {"multiplier", 1.5}}));
  app->call("fetch_raid_templates");
  EXPECT_EQ(m.orch.requests("GET", "/v1/raid-templates").back().target, "//v1/raid-templates");

  EXPECT_EQ(app->call("list_rooms"), ok(json::array()));
  EXPECT_EQ(m.orch.requests("GET", "/v1/rooms").back().header("authorization"), bearer);
  EXPECT_EQ(app->call("fetch_boot_eta"), ok(json{{"median_sec", nullptr}, {"sample_count", 0}}));
  EXPECT_EQ(m.orch.requests("GET", "/v1/rooms/boot-eta").back().target, "//v1/rooms/boot-eta");
  EXPECT_EQ(app->call("get_current_room"), ok(nullptr));

  // Create: the body is byte-exact and key-sorted; the reply is held.
  json created = app->call("create_room", {{"raidTemplateId", "naxxramas"}, {"modeId", "10n"}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];
  auto post = m.orch.requests("POST", "/v1/rooms").back();
  EXPECT_EQ(post.target, "//v1/rooms");
  EXPECT_EQ(post.body, R"({"mode_id":"10n","raid_template_id":"naxxramas"})");
  EXPECT_EQ(post.header("authorization"), bearer);
  EXPECT_EQ(post.header("content-type"), "application/json");
  EXPECT_EQ(app->call("get_current_room"), created);
  EXPECT_EQ(app->call("list_rooms")["ok"][0]["id"], id);

  // The event stream: no credentials, no origin, no user agent.
  ASSERT_TRUE(m.orch.wait_for_subscribers(id, 1));
  auto hs = m.orch.ws_handshake_requests(OrchestratorDouble::events_path(id));
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].target, "//v1/rooms/" + id + "/events");
  for (const char* h : {"authorization", "origin", "user-agent", "sec-websocket-protocol", "cookie"})
    EXPECT_EQ(hs[0].header_count(h), 0u) << h;

  // Ready with a preset given in another textual form; then without one.
  const std::string preset = OrchestratorDouble::new_uuid();
  // (The double knows no such preset and says so; the request is what counts.)
  EXPECT_EQ(app->call("toggle_ready", {{"roomId", upper(id)}, {"presetId", "{" + upper(preset) + "}"}}),
            err("orchestrator API error: ready_room 404 Not Found"));
  auto rd = m.orch.requests("POST", "/v1/rooms/*/ready").back();
  EXPECT_EQ(rd.target, "//v1/rooms/" + id + "/ready");
  EXPECT_EQ(rd.body, R"({"preset_id":")" + preset + R"("})");
  app->call("toggle_ready", {{"roomId", id}, {"presetId", nullptr}});
  EXPECT_EQ(m.orch.requests("POST", "/v1/rooms/*/ready").back().body, R"({"preset_id":null})");
  const auto before = m.orch.request_count();
  json bad_preset = app->call("toggle_ready", {{"roomId", id}, {"presetId", ""}});
  ASSERT_TRUE(bad_preset.contains("err"));
  EXPECT_EQ(bad_preset["err"].get<std::string>().find("orchestrator API error"), std::string::npos);
  EXPECT_EQ(m.orch.request_count(), before);  // nothing sent

  json started = app->call("start_room", {{"roomId", id}});
  EXPECT_EQ(started["ok"]["state"], "starting") << started.dump() << app->log();
  EXPECT_EQ(m.orch.requests("POST", "/v1/rooms/*/start").back().target, "//v1/rooms/" + id + "/start");
  EXPECT_EQ(app->call("get_current_room"), created);  // the held room is the create reply

  // Replies of the wrong status or shape.
  const std::string other = OrchestratorDouble::new_uuid();
  struct Case {
    const char* method;
    const char* pattern;
    Reply reply;
    std::string cmd;
    json args;
    std::string text;
  };
  std::vector<Case> cases = {
      {"POST", "/v1/rooms", Reply::json(200, created["ok"]), "create_room",
       {{"raidTemplateId", "naxxramas"}, {"modeId", "10n"}}, "create_room failed: 200 OK"},
      {"POST", "/v1/rooms", Reply::json(201, json{{"id", 1}}), "create_room",
       {{"raidTemplateId", "naxxramas"}, {"modeId", "10n"}}, "error decoding response body"},
      {"POST", "/v1/rooms/*/join", Reply::json(409, json::object()), "join_room", {{"roomId", upper(other)}},
       "join_room " + other + ": 409 Conflict"},
      {"POST", "/v1/rooms/*/join", Reply::empty(204), "join_room", {{"roomId", other}},
       "error decoding response body"},
      {"POST", "/v1/rooms/*/ready", Reply::json(409, created["ok"]), "toggle_ready", {{"roomId", id}},
       "ready_room 409 Conflict"},
      {"POST", "/v1/rooms/*/start", Reply::json(599, json::object()), "start_room", {{"roomId", id}},
       "start_room " + id + ": 599 <unknown status code>"},
      {"GET", "/v1/rooms", Reply::json(500, json{{"error", "boom"}}), "list_rooms", json::object(),
       "error decoding response body"},
      {"GET", "/v1/raid-templates", Reply::json(404, json::array()), "fetch_raid_templates", json::object(),
       "fetch_raid_templates failed: 404 Not Found"},
      {"GET", "/v1/rooms/boot-eta", Reply::json(503, json::object()), "fetch_boot_eta", json::object(),
       "fetch_boot_eta 503 Service Unavailable"},
      {"GET", "/v1/rooms/boot-eta", Reply::json(200, json{{"median_sec", 12.5}, {"sample_count", 3}}),
       "fetch_boot_eta", json::object(), "error decoding response body"},
  };
  for (auto& c : cases) {
    m.orch.script(c.method, c.pattern, c.reply);
    EXPECT_EQ(app->call(c.cmd, c.args), err("orchestrator API error: " + c.text)) << c.cmd;
  }
  if (auto last = m.orch.requests("POST", "/v1/rooms/*/join"); !last.empty())
    EXPECT_EQ(last.back().target, "//v1/rooms/" + other + "/join");
  // A 404 answer holding a valid list is a list.
  m.orch.script("GET", "/v1/rooms", Reply::json(404, json::array()));
  EXPECT_EQ(app->call("list_rooms"), ok(json::array()));
  EXPECT_EQ(app->call("get_current_room"), created);  // failures changed nothing

  // Leave: DELETE, the stream ends, nothing held.
  EXPECT_EQ(app->call("leave_room"), ok(nullptr));
  auto del = m.orch.requests("DELETE", "/v1/rooms/*").back();
  EXPECT_EQ(del.target, "//v1/rooms/" + id);
  EXPECT_EQ(app->call("get_current_room"), ok(nullptr));
  EXPECT_EQ(app->call("leave_room"), ok(nullptr));
  EXPECT_EQ(m.orch.requests("DELETE", "/v1/rooms/*").size(), 1u);
  EXPECT_EQ(app->close_and_wait(), 0);
}

TEST(RoomsHeadless, EventsAreForwardedInOrderAndBadFramesSkipped) {
  Machine m;
  auto app = m.start();
  m.sign_in(*app);
  json created = app->call("create_room", {{"raidTemplateId", "naxxramas"}, {"modeId", "10n"}});
  const std::string id = created["ok"]["id"];
  ASSERT_TRUE(m.orch.wait_for_subscribers(id, 1));

  std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string pid = OrchestratorDouble::new_uuid();
  m.orch.push(id, std::string(R"({"success":true,"t":"raid_end","duration_sec":60,"ts":5})"));
  m.orch.push(id, std::string("not json"));
  m.orch.push(id, std::string(R"({"t":"dance","ts":1})"));
  m.orch.push(id, std::string(R"({"t":"loot","ts":1,"ts":2,"player_guid":1,"item":1,"count":1})"));
  m.orch.push(id, std::string(R"({"t":"loot","ts":1,"player_guid":2,"item":3})"));
  m.orch.push(id, std::string(R"({"t":"player_left","player_id":"x","extra":)") + deep + "}");
  m.orch.push(id, std::string(R"({"t":"loot","ts":1,"player_guid":1,"item":1,"count":1} x)"));
  m.orch.push(id, std::string(""));
  m.orch.push_binary(id, std::string("\x01\x02", 2));
  m.orch.ping(id);
  m.orch.push(id, std::string("  [\"player_left\",\"") + upper(pid) + "\"]\n");
  m.orch.push(id, json{{"t", "player_ready"}, {"player_id", pid}, {"ready", true}});
  m.orch.push(id, json{{"t", "loot"}, {"ts", 170}, {"player_guid", 42}, {"item", 190}, {"count", 1}});

  const std::vector<json> expected = {
      json::parse(R"({"t":"raid_end","ts":5,"success":true,"duration_sec":60})"),
      json{{"t", "player_left"}, {"player_id", pid}},
      json{{"t", "player_ready"}, {"player_id", pid}, {"ready", true}, {"preset_id", nullptr}},
      json::parse(R"({"t":"loot","ts":170,"player_guid":42,"item":190,"count":1})"),
  };
  ASSERT_TRUE(app->wait_events([&](const auto&) { return app->payloads("room:event").size() >= expected.size(); }));
  app->drain_for(200ms);
  EXPECT_EQ(app->payloads("room:event"), expected);
  EXPECT_EQ(app->log_lines_with("failed to decode raid event").size(), 7u) << app->log();
  for (const auto& line : app->log_lines_with("failed to decode raid event")) {
    EXPECT_NE(line.find("WARN qelvarn_lib::api_client"), std::string::npos) << line;
    EXPECT_EQ(line.find("not json"), std::string::npos);  // the text itself is not logged
  }
  EXPECT_EQ(m.orch.handshakes(id), 1u);  // bad frames never ended the session

  // A close frame with any code ends the task: one INFO line, no room check.
  m.orch.clear_requests();
  m.orch.close_events(id, 1011, "server error");
  ASSERT_TRUE(testing::wait_for([&] { return !app->log_lines_with("ws closed cleanly, exiting subscriber").empty(); }));
  EXPECT_NE(app->log_lines_with("ws closed cleanly")[0].find("id=" + id), std::string::npos);
  app->drain_for(300ms);
  EXPECT_TRUE(m.orch.requests("GET", "/v1/rooms/*").empty());
  EXPECT_EQ(m.orch.handshakes(id), 1u);
  EXPECT_EQ(app->close_and_wait(), 0);
}

// A close frame from a server that then keeps the connection open: the
// session ends cleanly at once (its log line, no room check), the client
// drops the connection having answered nothing, and the room stays held.
TEST(RoomsHeadless, ACloseFrameHeldOpenEndsTheStreamAtOnce) {
  Machine m;
  auto app = m.start("20");
  m.sign_in(*app);
  json created = app->call("create_room", {{"raidTemplateId", "naxxramas"}, {"modeId", "10n"}});
  const std::string id = created["ok"]["id"];
  ASSERT_TRUE(m.orch.wait_for_subscribers(id, 1));
  m.orch.push(id, json{{"t", "loot"}, {"ts", 1}, {"player_guid", 1}, {"item", 1}, {"count", 1}});
  ASSERT_TRUE(app->wait_events([&](const auto&) { return app->payloads("room:event").size() == 1; }));
  m.orch.clear_requests();
  ASSERT_EQ(m.orch.end_events(id, testing::WsEnd::close_held), 1u);
  ASSERT_TRUE(testing::wait_for([&] { return !app->log_lines_with("ws closed cleanly, exiting subscriber").empty(); },
                                2s));
  EXPECT_TRUE(testing::wait_for([&] { return m.orch.subscribers(id) == 0; }, 2s));
  app->drain_for(300ms);
  EXPECT_TRUE(m.orch.requests("GET", "/v1/rooms/*").empty());
  EXPECT_TRUE(app->log_lines_with("ws disconnected").empty());
  EXPECT_EQ(m.orch.handshakes(id), 1u);
  EXPECT_EQ(m.orch.ws_bytes_after_end(OrchestratorDouble::events_path(id)), 0u);
  EXPECT_EQ(app->call("get_current_room")["ok"]["id"], id);
  EXPECT_EQ(app->close_and_wait(), 0);
}

TEST(RoomsHeadless, ReconnectsWithBackoffAfterTheRoomCheck) {
  Machine m;
  auto app = m.start("20");  // one second of back-off lasts 20 ms
  const std::string bearer = m.sign_in(*app);
  json created = app->call("create_room", {{"raidTemplateId", "naxxramas"}, {"modeId", "10n"}});
  const std::string id = created["ok"]["id"];
  ASSERT_TRUE(m.orch.wait_for_subscribers(id, 1));

  // Six refused handshakes; the room checks answer 2xx, 401, 500, then 2xx.
  m.orch.script("GET", "/v1/rooms/*/events", Reply::json(404, json::object()), 6);
  m.orch.script("GET", "/v1/rooms/*", Reply::delayed(0ms));
  m.orch.script("GET", "/v1/rooms/*", Reply::json(401, json::object()));
  m.orch.script("GET", "/v1/rooms/*", Reply::json(500, json::object()));
  m.orch.drop_events(id);
  ASSERT_TRUE(testing::wait_for([&] { return m.orch.handshakes(id) == 2; }, 10s));
  ASSERT_TRUE(m.orch.wait_for_subscribers(id, 1));

  auto warns = app->log_lines_with("ws disconnected, checking room before retry");
  std::vector<std::string> backoffs;
  for (const auto& w : warns) {
    EXPECT_NE(w.find("WARN qelvarn_lib::api_client"), std::string::npos);
    EXPECT_NE(w.find("id=" + id + " error="), std::string::npos) << w;
    backoffs.push_back(w.substr(w.find("backoff=") + 8));
  }
  EXPECT_EQ(backoffs, (std::vector<std::string>{"2s", "4s", "8s", "16s", "30s", "30s", "30s"}));
  EXPECT_NE(warns.at(1).find("HTTP error: 404 Not Found"), std::string::npos) << warns.at(1);
  auto checks = m.orch.requests("GET", "/v1/rooms/*");
  ASSERT_EQ(checks.size(), 7u);
  for (const auto& c : checks) {
    EXPECT_EQ(c.target, "//v1/rooms/" + id);
    EXPECT_EQ(c.header("authorization"), bearer);
  }
  // The waits grow: the gap before the last attempt is the longest.
  auto attempts = m.orch.ws_handshake_requests(OrchestratorDouble::events_path(id));
  ASSERT_EQ(attempts.size(), 8u);

  // A session that lived long (many back-off units here) and then broke
  // still waits the current back-off: it is never reset.
  std::this_thread::sleep_for(300ms);
  m.orch.drop_events(id);
  const auto disconnected = [&] { return app->log_lines_with("ws disconnected, checking room before retry"); };
  ASSERT_TRUE(testing::wait_for([&] { return disconnected().size() == warns.size() + 1; }));
  EXPECT_NE(disconnected().back().find("backoff=30s"), std::string::npos) << disconnected().back();
  ASSERT_TRUE(testing::wait_for([&] { return m.orch.handshakes(id) == 3; }, 5s));

  // The room is deleted while the stream is down: a 404 check ends the task.
  m.orch.script("GET", "/v1/rooms/*/events", Reply::json(404, json::object()), testing::kAlways);
  m.orch.script("GET", "/v1/rooms/*", Reply::json(404, json::object()));
  m.orch.drop_events(id);
  ASSERT_TRUE(testing::wait_for([&] { return !app->log_lines_with("room gone (404), exiting subscriber").empty(); }));
  const auto seen = m.orch.ws_handshake_requests(OrchestratorDouble::events_path(id)).size();
  std::this_thread::sleep_for(1500ms);  // longer than any wait of this test's scale
  EXPECT_EQ(m.orch.ws_handshake_requests(OrchestratorDouble::events_path(id)).size(), seen);
  m.orch.clear_scripts();
  EXPECT_EQ(app->close_and_wait(), 0);
}

TEST(RoomsHeadless, ReadyLaunchesTheGameOnlyForTheHeldRoom) {
  Machine m;
  auto app = m.start();
  m.sign_in(*app);
  EXPECT_EQ(app->call("relaunch_wow"), err("pas de room active"));

  json a = app->call("create_room", {{"raidTemplateId", "naxxramas"}, {"modeId", "10n"}});
  const std::string room_a = a["ok"]["id"];
  ASSERT_TRUE(m.orch.wait_for_subscribers(room_a, 1));
  EXPECT_EQ(app->call("relaunch_wow"), err("room pas prête (state: WaitingForPlayers)"));

  // Ready: the game starts once, with the room's login server and account.
  m.orch.set_room_state(room_a, "ready");
  ASSERT_TRUE(testing::wait_for([&] { return m.launches() == 1; }));
  EXPECT_EQ(testing::read_file(m.wotlk / "Data" / "enUS" / "realmlist.wtf"), "set realmlist 127.0.0.1:3724\n");
  EXPECT_NE(testing::read_file(m.wotlk / "WTF" / "Config.wtf").find("SET accountName \"ana\""), std::string::npos);
  ASSERT_TRUE(app->wait_events([](const auto& ev) { return !ev.empty(); }));
  EXPECT_EQ(app->payloads("room:event").back(), (json{{"t", "room_state_changed"}, {"state", "ready"}}));

  // Another user's room, joined: room A's stream ends; its events are not
  // forwarded and its "ready" launches nothing. (Bob stays in room A, so it
  // outlives Ana's leaving.)
  m.orch.add_player("bob", "pw", "Bob");
  m.orch.set_room_state(room_a, "waiting_for_players", false);
  m.orch.join_room(room_a, "bob");
  json b_status = m.orch.create_room("bob", "karazhan", "10n");
  const std::string room_b = b_status["id"];
  json b = app->call("join_room", {{"roomId", room_b}});
  ASSERT_TRUE(b.contains("ok")) << b.dump();
  ASSERT_TRUE(m.orch.wait_for_subscribers(room_b, 1));
  EXPECT_TRUE(testing::wait_for([&] { return m.orch.subscribers(room_a) == 0; }));
  app->drain_for(100ms);
  const auto forwarded = app->payloads("room:event").size();
  m.orch.push(room_a, json{{"t", "loot"}, {"ts", 1}, {"player_guid", 1}, {"item", 1}, {"count", 1}});
  m.orch.set_room_state(room_a, "ready");
  app->drain_for(300ms);
  EXPECT_EQ(app->payloads("room:event").size(), forwarded);
  EXPECT_EQ(m.launches(), 1u);

  // Room B is a tbc room without a client: the failure reaches the page.
  m.orch.set_room_state(room_b, "ready");
  ASSERT_TRUE(app->wait_events([&](const auto&) { return !app->payloads("room:error").empty(); }));
  EXPECT_EQ(app->payloads("room:error")[0],
            "Wow.exe launch failed: wow launcher error: Wow.exe not found at " +
                testing::program_path(m.tmp / "no-tbc-client" / "Wow.exe"));
  EXPECT_EQ(app->log_lines_with("failed to launch Wow.exe").size(), 1u);
  // The held room is still the join reply (waiting), whatever the events said.
  EXPECT_EQ(app->call("relaunch_wow"), err("room pas prête (state: WaitingForPlayers)"));

  // A join answered with an active room: relaunch starts the game.
  json active = m.orch.room(room_a).value();
  active["state"] = "active";
  m.orch.script("POST", "/v1/rooms/*/join", Reply::json(200, active));
  ASSERT_TRUE(app->call("join_room", {{"roomId", room_a}}).contains("ok"));
  EXPECT_EQ(app->call("relaunch_wow"), ok(nullptr));
  EXPECT_TRUE(testing::wait_for([&] { return m.launches() == 2; }));

  // After leaving, the room's events launch nothing.
  EXPECT_EQ(app->call("leave_room"), ok(nullptr));
  EXPECT_TRUE(testing::wait_for([&] { return m.orch.subscribers(room_a) == 0; }));
  m.orch.set_room_state(room_a, "ready");
  app->drain_for(300ms);
  EXPECT_EQ(m.launches(), 2u);
  EXPECT_EQ(app->call("relaunch_wow"), err("pas de room active"));
  EXPECT_EQ(app->close_and_wait(), 0);
}

// A launch failure always reaches the page, also when its text holds a
// settings folder whose name is not UTF-8.
TEST(RoomsHeadless, ALaunchFailureNamingAFolderThatIsNotUtf8ReachesThePage) {
  Machine m;
  auto env = m.env();
  for (auto& [name, value] : env) {
    if (name == "XDG_CONFIG_HOME") value = (m.tmp / "xdg-\xff").string();
    if (name == "QELVARN_TBC_ROOT" || name == "QELVARN_CLIENT_CACHE_ROOT") value = std::nullopt;
  }
  HeadlessProcess app(QELVARN_HEADLESS_BIN, env, m.tmp / "log.txt");
  m.orch.add_player("ana", "pw", "Ana");
  ASSERT_TRUE(app.call("login", {{"username", "ana"}, {"password", "pw"}}).contains("ok"));
  json created = app.call("create_room", {{"raidTemplateId", "karazhan"}, {"modeId", "10n"}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];
  ASSERT_TRUE(m.orch.wait_for_subscribers(id, 1));
  m.orch.set_room_state(id, "ready");
  ASSERT_TRUE(app.wait_events([&](const auto&) { return !app.payloads("room:error").empty(); }));
  const std::string text = app.payloads("room:error")[0];
  EXPECT_TRUE(text.starts_with("Wow.exe launch failed: wow launcher error: Wow.exe not found at ")) << text;
  EXPECT_NE(text.find("xdg-\xEF\xBF\xBD"), std::string::npos) << text;
  EXPECT_EQ(app.close_and_wait(), 0);
}

// An error text naming a folder that is not UTF-8 is still answered, with
// U+FFFD for the bad bytes: the settings folder holds the default client
// folders, so every launcher text that names one carries the bad byte.
TEST(RoomsHeadless, ErrorsNamingAFolderThatIsNotUtf8AreAnswered) {
  struct Case {
    const char* expansion;
    std::vector<std::string> files;  // below the expansion's client folder
    std::string text;                // the answer, "{}" standing for that folder
  };
  const std::vector<Case> cases = {
      {"tbc", {}, "wow launcher error: Wow.exe not found at {}/Wow.exe"},
      {"tbc", {"Wow.exe"}, "wow launcher error: Data/ directory not found at {}/Data"},
      {"wotlk", {"Wow.exe", "Data/readme.txt"},
       "wow launcher error: no locale directory (enUS, frFR, deDE\xE2\x80\xA6) found under {}/Data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Machine m;
    const fs::path settings = m.tmp / "xdg-\xff";
    const fs::path root = settings / std::string(kAppIdentifier) / "client-cache" / c.expansion;
    for (const auto& f : c.files) testing::write_file(root / f, "x");
    auto env = m.env();
    for (auto& [name, value] : env) {
      if (name == "XDG_CONFIG_HOME") value = settings.string();
      if (name == "QELVARN_TBC_ROOT" || name == "QELVARN_CLIENT_CACHE_ROOT" || name == "QELVARN_CLIENT_ROOT")
        value = std::nullopt;
    }
    HeadlessProcess app(QELVARN_HEADLESS_BIN, env, m.tmp / "log.txt");
    m.orch.add_player("ana", "pw", "Ana");
    ASSERT_TRUE(app.call("login", {{"username", "ana"}, {"password", "pw"}}).contains("ok"));
    m.orch.add_player("bob", "pw", "Bob");
    const std::string id = m.orch.create_room("bob", "naxxramas", "10n")["id"];
    json active = m.orch.room(id).value();
    active["expansion"] = c.expansion;
    active["state"] = "active";
    m.orch.script("POST", "/v1/rooms/*/join", Reply::json(200, active));
    ASSERT_TRUE(app.call("join_room", {{"roomId", id}}).contains("ok"));

    // The folder's file as the program writes it, bad bytes shown as U+FFFD.
    std::string want = c.text;
    const auto at = want.find("{}/");
    want = want.substr(0, at) + display_path(fs::path(testing::program_path(root / want.substr(at + 3))));
    EXPECT_EQ(app.answer(app.send("relaunch_wow"), 10s), err(want));
    EXPECT_EQ(app.close_and_wait(), 0);
  }
}

// A vanilla room without a vanilla client folder set: the page hears why;
// relaunching once signed out names the missing player.
TEST(RoomsHeadless, VanillaWithoutItsFolderAndRelaunchWithoutAPlayer) {
  Machine m;
  auto env = m.env();
  env.emplace_back("QELVARN_VANILLA_ROOT", std::nullopt);
  HeadlessProcess app(QELVARN_HEADLESS_BIN, env, m.tmp / "log.txt");
  m.orch.add_player("ana", "pw", "Ana");
  ASSERT_TRUE(app.call("login", {{"username", "ana"}, {"password", "pw"}}).contains("ok"));
  m.orch.add_player("bob", "pw", "Bob");
  const std::string id = m.orch.create_room("bob", "naxxramas", "10n")["id"];
  json vanilla = m.orch.room(id).value();
  vanilla["expansion"] = "vanilla";
  vanilla["state"] = "active";
  m.orch.script("POST", "/v1/rooms/*/join", Reply::json(200, vanilla));
  ASSERT_TRUE(app.call("join_room", {{"roomId", id}}).contains("ok"));
  ASSERT_TRUE(m.orch.wait_for_subscribers(id, 1));
  m.orch.set_room_state(id, "ready");
  ASSERT_TRUE(app.wait_events([&](const auto&) { return !app.payloads("room:error").empty(); }));
  EXPECT_EQ(app.payloads("room:error")[0],
            "Wow.exe launch failed: orchestrator API error: QELVARN_VANILLA_ROOT not set (Phase F)");

  ASSERT_TRUE(app.call("logout").contains("ok"));
  EXPECT_EQ(app.call("relaunch_wow"), err("pas de player connecté"));
  EXPECT_EQ(app.close_and_wait(), 0);
}

// Room changes that overlap: whatever the order in which the answers come
// back, one event stream runs and it follows the held room; a leave answered
// after another room was joined lets go of nothing but the room it left.
TEST(RoomsHeadless, OverlappingRoomChangesKeepOneStreamOnTheHeldRoom) {
  Machine m;
  auto app = m.start();
  m.sign_in(*app);
  m.orch.add_player("bob", "pw", "Bob");
  // Bob's rooms outlive Ana's comings and goings.
  const std::string r1 = m.orch.create_room("bob", "naxxramas", "10n")["id"];
  const std::string r2 = m.orch.create_room("bob", "naxxramas", "25n")["id"];
  auto streams = [&] { return m.orch.subscribers(r1) + m.orch.subscribers(r2); };
  auto held = [&] { return app->call("get_current_room")["ok"]; };

  // Two joins at once, the first one answered last.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    m.orch.script("POST", "/v1/rooms/*/join", Reply::delayed(round == 0 ? 300ms : round == 1 ? 0ms : 20ms));
    int a = app->send("join_room", {{"roomId", r1}});
    int b = app->send("join_room", {{"roomId", r2}});
    ASSERT_TRUE(app->answer(a).contains("ok"));
    ASSERT_TRUE(app->answer(b).contains("ok"));
    const std::string id = held()["id"];
    ASSERT_TRUE(m.orch.wait_for_subscribers(id, 1));
    EXPECT_TRUE(testing::wait_for([&] { return streams() == 1; }));
    app->drain_for(100ms);
    EXPECT_EQ(streams(), 1u);
    EXPECT_EQ(m.orch.subscribers(id), 1u);
  }

  // A leave whose answer comes after a join of the other room: the joined
  // room stays held and followed, and closing leaves it.
  const std::string first = held()["id"];
  const std::string other = first == r1 ? r2 : r1;
  m.orch.clear_requests();
  m.orch.script("DELETE", "/v1/rooms/*", Reply::delayed(400ms));
  int leave = app->send("leave_room");
  ASSERT_TRUE(m.orch.wait_for_request("DELETE", "/v1/rooms/*"));
  EXPECT_EQ(app->call("join_room", {{"roomId", other}})["ok"]["id"], other);
  EXPECT_EQ(app->answer(leave), ok(nullptr));
  EXPECT_EQ(held()["id"], other);
  app->drain_for(200ms);
  EXPECT_EQ(m.orch.subscribers(other), 1u);
  EXPECT_EQ(streams(), 1u);

  // A leave that gets no answer at all keeps the room and its stream.
  m.orch.script("DELETE", "/v1/rooms/*", Reply::dropped(), testing::kAlways);
  EXPECT_TRUE(app->call("leave_room").contains("err"));
  m.orch.clear_scripts();
  EXPECT_EQ(held()["id"], other);
  EXPECT_EQ(m.orch.subscribers(other), 1u);

  m.orch.clear_requests();
  EXPECT_EQ(app->close_and_wait(), 0);
  auto del = m.orch.wait_for_request("DELETE", "/v1/rooms/*", 1s);
  ASSERT_TRUE(del);
  EXPECT_EQ(del->target, "//v1/rooms/" + other);
}

TEST(RoomsHeadless, ClosingLeavesTheHeldRoomWithinThreeSeconds) {
  Machine m;
  auto app = m.start();
  m.sign_in(*app);
  json created = app->call("create_room", {{"raidTemplateId", "naxxramas"}, {"modeId", "10n"}});
  const std::string id = created["ok"]["id"];
  m.orch.script("DELETE", "/v1/rooms/*", Reply::delayed(10s));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(app->close_and_wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4500ms);
  auto del = m.orch.wait_for_request("DELETE", "/v1/rooms/*", 1s);
  ASSERT_TRUE(del);
  EXPECT_EQ(del->target, "//v1/rooms/" + id);
}

#endif

}  // namespace
}  // namespace qelvarn

// The preset's settings folder across launches, end to end: the headless
// program launches a stand-in game that loads the character folder when it
// starts and writes it back when it exits, as the game does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "integration/headless_process.h"
#include "integration/program_form.h"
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

#if defined(QELVARN_HEADLESS_BIN) && defined(QELVARN_STANDIN_GAME)

const std::string kP1 = "11111111-1111-4111-8111-111111111111";
const std::string kP2 = "22222222-2222-4222-8222-222222222222";

std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

struct Machine {
  testing::TempDir tmp;
  OrchestratorDouble orch;
  fs::path wotlk = tmp / "clients" / "wotlk";
  fs::path config = tmp / "xdg" / "com.qelvarn.client";
  fs::path chr = wotlk / "WTF" / "Account" / "ANA" / "AzerothCore" / "ana";
  std::string player = "ana";  // who signs in and takes a seat

  Machine() {
    testing::install_standin_game(wotlk);
    fs::create_directories(wotlk / "Data" / "enUS");
    orch.add_player("ana", "pw", "Ana");
  }
  ~Machine() {
    // No stand-in game outlives the test.
    testing::write_file(wotlk / "close-game", "");
  }
  fs::path snapshot(const std::string& id) const { return config / "preset-wtf" / id; }

  std::unique_ptr<HeadlessProcess> start(bool game_stays, const std::string& log_name, bool game_saves = true) {
    HeadlessProcess::EnvChanges env = {
        {"XDG_CONFIG_HOME", (tmp / "xdg").string()},
        {"HOME", tmp.path().string()},
        {"QELVARN_CLIENT_CACHE_ROOT", (tmp / "clients").string()},
        {"QELVARN_CLIENT_ROOT", wotlk.string()},
        {"QELVARN_LAUNCHER_PREFIX", testing::game_launcher_prefix()},
        {"STANDIN_GAME_STAY", game_stays ? std::optional<std::string>("1") : std::nullopt},
        {"STANDIN_GAME_NO_SAVE", game_saves ? std::nullopt : std::optional<std::string>("1")},
        {"QELVARN_ORCHESTRATOR_URL", orch.base_url()},
        {"QELVARN_LOG", "info,qelvarn_lib=debug"},
        {"NO_COLOR", "1"},
    };
    auto app = std::make_unique<HeadlessProcess>(QELVARN_HEADLESS_BIN, env, tmp / log_name);
    EXPECT_TRUE(app->call("login", {{"username", player}, {"password", "pw"}}).contains("ok"));
    return app;
  }

  // Makes `app` hold room `id`, started, with the player's seat bringing `preset`.
  void hold(HeadlessProcess& app, const std::string& id, const std::string& preset) {
    json room = orch.room(id).value();
    room["state"] = "active";
    for (auto& seat : room["players"])
      if (seat["username"] == player) seat["preset_id"] = preset;
    orch.script("POST", "/v1/rooms/*/join", Reply::json(200, room));
    json joined = app.call("join_room", {{"roomId", id}});
    ASSERT_TRUE(joined.contains("ok")) << joined.dump();
  }

  std::size_t games_log_count(const std::string& word) const {
    std::size_t n = 0;
    std::string text = testing::read_file(wotlk / "games.log");
    for (std::size_t pos = 0; (pos = text.find(word + " ", pos)) != std::string::npos; ++pos) ++n;
    return n;
  }
  bool wait_exits(std::size_t n) {
    return testing::wait_for([&] { return games_log_count("exit") >= n; }, 20s);
  }
};

// Relaunching with another preset while the game started before is still
// open is refused: the game would write the first preset's settings into the
// second's folder when it exits.
TEST(WtfLaunchHeadless, NoRotationUnderAGameStillRunning) {
  Machine m;
  testing::write_file(m.snapshot(kP1) / "settings.wtf", "P1 settings");
  testing::write_file(m.snapshot(kP2) / "settings.wtf", "P2 settings");
  auto app = m.start(true, "log.txt");
  const std::string id = m.orch.create_room("ana", "naxxramas", "10n")["id"];

  m.hold(*app, id, kP1);
  ASSERT_EQ(app->call("relaunch_wow"), (json{{"ok", nullptr}}));
  ASSERT_TRUE(testing::wait_for([&] { return m.games_log_count("start") == 1; }));
  EXPECT_EQ(testing::read_file(m.chr / "settings.wtf"), "P1 settings");

  m.hold(*app, id, kP2);
  EXPECT_EQ(app->call("relaunch_wow"),
            (json{{"err", "wow launcher error: Wow.exe still running from " + testing::program_path(m.wotlk) +
                              ": close it before launching again"}}));
  EXPECT_EQ(m.games_log_count("start"), 1u);
  EXPECT_EQ(testing::read_file(m.chr / "settings.wtf"), "P1 settings");

  // Once the game has closed (saving P1's settings), P2 goes in place.
  testing::write_file(m.wotlk / "close-game", "");
  ASSERT_TRUE(m.wait_exits(1));
  fs::remove(m.wotlk / "close-game");
  json relaunched;
  ASSERT_TRUE(testing::wait_for([&] {
    relaunched = app->call("relaunch_wow");
    return relaunched.contains("ok");
  }, 10s)) << relaunched.dump();
  ASSERT_TRUE(testing::wait_for([&] { return m.games_log_count("start") == 2; }));
  EXPECT_EQ(testing::read_file(m.chr / "settings.wtf"), "P2 settings");
  testing::write_file(m.wotlk / "close-game", "");
  ASSERT_TRUE(m.wait_exits(2));
  fs::remove(m.wotlk / "close-game");

  // Back to P1: each preset kept its own settings.
  m.hold(*app, id, kP1);
  ASSERT_TRUE(testing::wait_for([&] {
    relaunched = app->call("relaunch_wow");
    return relaunched.contains("ok");
  }, 10s)) << relaunched.dump();
  EXPECT_EQ(testing::read_file(m.snapshot(kP1) / "settings.wtf"), "P1 settings");
  EXPECT_EQ(testing::read_file(m.snapshot(kP2) / "settings.wtf"), "P2 settings");
  EXPECT_EQ(testing::read_file(m.chr / "settings.wtf"), "P1 settings");
  testing::write_file(m.wotlk / "close-game", "");
  ASSERT_TRUE(m.wait_exits(3));
  EXPECT_TRUE(app->log_lines_with("WTF snapshot rotate failed").empty());
  EXPECT_EQ(app->close_and_wait(), 0);
}

// Two program instances on one config folder and one client launch at the
// same moments, each with its own preset: their rotations never interleave.
// (Their games only load the folder here: neither instance knows of the
// other's game, so one saving during the other's rotation is not covered.)
TEST(WtfLaunchHeadless, TwoProgramInstancesRotatingAtOnce) {
  Machine m;
  for (int i = 0; i < 6; ++i) {
    testing::write_file(m.snapshot(kP1) / "Interface" / ("p1-" + std::to_string(i) + ".lua"), "P1");
    testing::write_file(m.snapshot(kP2) / "Interface" / ("p2-" + std::to_string(i) + ".lua"), "P2");
  }
  const auto p1_tree = tree(m.snapshot(kP1));
  const auto p2_tree = tree(m.snapshot(kP2));
  auto a = m.start(false, "log-a.txt", false);
  auto b = m.start(false, "log-b.txt", false);
  const std::string id = m.orch.create_room("ana", "naxxramas", "10n")["id"];
  m.hold(*a, id, kP1);
  m.hold(*b, id, kP2);

  const std::string still_running = "wow launcher error: Wow.exe still running from ";
  auto relaunch = [&](HeadlessProcess& app, int sent) {
    json r = app.answer(sent);
    // The game of this instance's previous launch may not be reaped yet.
    for (int tries = 0; r.contains("err") && r["err"].get<std::string>().starts_with(still_running) && tries < 200;
         ++tries) {
      std::this_thread::sleep_for(20ms);
      r = app.call("relaunch_wow");
    }
    return r;
  };
  constexpr std::size_t kRounds = 25;
  for (std::size_t round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    int sa = a->send("relaunch_wow");
    int sb = b->send("relaunch_wow");
    ASSERT_EQ(relaunch(*a, sa), (json{{"ok", nullptr}}));
    ASSERT_EQ(relaunch(*b, sb), (json{{"ok", nullptr}}));
    ASSERT_TRUE(m.wait_exits(2 * round));
  }
  EXPECT_EQ(a->log_lines_with("WTF snapshot rotate failed"), std::vector<std::string>{});
  EXPECT_EQ(b->log_lines_with("WTF snapshot rotate failed"), std::vector<std::string>{});
  EXPECT_EQ(tree(m.snapshot(kP1)), p1_tree);
  EXPECT_EQ(tree(m.snapshot(kP2)), p2_tree);
  EXPECT_EQ(a->close_and_wait(), 0);
  EXPECT_EQ(b->close_and_wait(), 0);
}


// A player named "C:": on Windows that is no folder name (joined to a path it
// is the working folder of drive C, which for the program under Wine is the
// root of drive C), so the launch ends with the launcher's error before any
// folder is touched and the game is not started. Elsewhere it is an
// ordinary name, the character folder inside the client like any other.
TEST(WtfLaunchHeadless, AnAccountNameThatIsNoFolderNameEndsTheLaunch) {
  Machine m;
  m.player = "C:";
  m.orch.add_player("C:", "pw", "Drive");
  testing::write_file(m.snapshot(kP1) / "settings.wtf", "P1 settings");
  testing::write_file(m.wotlk / "WTF" / "Account" / "AzerothCore" / "keep.txt", "an account named AzerothCore");
#ifdef QELVARN_WINDOWS_TREE_DIR
  // Where "C:" led: the root of the Wine prefix's drive C.
  auto names_at_drive_c = [] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(QELVARN_WINDOWS_TREE_DIR) / "wine-prefix" / "drive_c"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto drive_c_before = names_at_drive_c();
#endif
  auto app = m.start(false, "log.txt");
  const std::string id = m.orch.create_room("C:", "naxxramas", "10n")["id"];
  m.hold(*app, id, kP1);
  const auto client_before = tree(m.wotlk);
  const auto config_before = tree(m.config);
  const json answer = app->call("relaunch_wow");
  if (testing::kWindowsProgram) {
    EXPECT_EQ(answer, (json{{"err", "wow launcher error: account name is not a plain folder name: C:"}}));
    EXPECT_EQ(tree(m.wotlk), client_before);
    EXPECT_EQ(tree(m.config), config_before);
    EXPECT_FALSE(fs::exists(m.wotlk / "games.log"));
  } else {
    EXPECT_EQ(answer, (json{{"ok", nullptr}}));
    ASSERT_TRUE(m.wait_exits(1));
    EXPECT_EQ(testing::read_file(m.wotlk / "WTF" / "Account" / "C:" / "AzerothCore" / "C:" / "settings.wtf"),
              "P1 settings");
  }
  EXPECT_EQ(testing::read_file(m.wotlk / "WTF" / "Account" / "AzerothCore" / "keep.txt"),
            "an account named AzerothCore");
#ifdef QELVARN_WINDOWS_TREE_DIR
  EXPECT_EQ(names_at_drive_c(), drive_c_before);
#endif
  EXPECT_EQ(app->close_and_wait(), 0);
}

#endif

}  // namespace
}  // namespace qelvarn

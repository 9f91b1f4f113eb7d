// The room flow end to end through the headless program: a player signs in
// and joins a room; when the room's event stream says it is ready, the
// program writes the realm list and Config.wtf, puts the seat's preset
// settings in place and starts the game (the stand-in, which records what
// it was started with and what it found); a second ready with another
// preset rotates the settings; closing the program leaves the room. Run
// against this tree's program and against the Windows one under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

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

// The lines of games.log in order.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

struct Game {
  std::string pid;
  std::vector<std::string> record;  // the lines after "start", up to "stdin"
};

// The games started so far, in order, from the stand-in's log.
std::vector<Game> games(const fs::path& client) {
  std::vector<Game> out;
  for (const auto& line : lines_of(testing::read_file(client / "games.log"))) {
    if (line.starts_with("start ")) out.push_back({line.substr(6), {}});
    else if (!out.empty() && !line.starts_with("exit ")) out.back().record.push_back(line);
  }
  return out;
}

std::size_t exits(const fs::path& client) {
  std::size_t n = 0;
  for (const auto& line : lines_of(testing::read_file(client / "games.log"))) n += line.starts_with("exit ");
  return n;
}

TEST(RoomFlowHeadless, ReadyLaunchesTheGameAfterItsFilesRotatesPresetsAndClosingLeaves) {
  testing::TempDir tmp;
  OrchestratorDouble orch;
  const fs::path clients = tmp / "clients";
  const fs::path wotlk = clients / "wotlk";
  const fs::path config = tmp / "xdg" / "com.qelvarn.client";
  const fs::path chr = wotlk / "WTF" / "Account" / "ANA" / "AzerothCore" / "ana";
  testing::install_standin_game(wotlk);
  fs::create_directories(wotlk / "Data" / "enUS");
  // A Config.wtf of the game's own, with its CRLF line ends and another account.
  testing::write_file(wotlk / "WTF" / "Config.wtf", "SET locale \"enUS\"\r\nSET accountName \"someone\"\r\n");
  testing::write_file(config / "preset-wtf" / kP1 / "settings.wtf", "P1 settings");
  testing::write_file(config / "preset-wtf" / kP2 / "settings.wtf", "P2 settings");

  orch.set_game_server("logon.example.test", 3725, "world.example.test", 8086);
  orch.add_player("ana", "pw", "Ana");
  orch.add_player("bob", "pw", "Bob");
  const std::string id = orch.create_room("bob", "naxxramas", "10n")["id"];
  orch.join_room(id, "ana");

  HeadlessProcess::EnvChanges env = {
      {"XDG_CONFIG_HOME", (tmp / "xdg").string()},
      {"HOME", tmp.path().string()},
      {"QELVARN_CLIENT_CACHE_ROOT", clients.string()},
      {"QELVARN_CLIENT_ROOT", wotlk.string()},
      {"QELVARN_LAUNCHER_PREFIX", testing::game_launcher_prefix()},
      {"QELVARN_ORCHESTRATOR_URL", orch.base_url()},
      {"QELVARN_LOG", "info,qelvarn_lib=debug"},
      {"NO_COLOR", "1"},
  };
  HeadlessProcess app(QELVARN_HEADLESS_BIN, env, tmp / "log.txt");
  ASSERT_TRUE(app.call("login", {{"username", "ana"}, {"password", "pw"}}).contains("ok"));

  // Joins the room, Ana's seat bringing `preset`, and waits for the room's
  // event stream of this join.
  std::size_t handshakes = 0;
  auto join_with = [&](const std::string& preset) {
    json room = orch.room(id).value();
    for (auto& seat : room["players"])
      if (seat["username"] == "ana") seat["preset_id"] = preset;
    orch.script("POST", "/v1/rooms/*/join", Reply::json(200, room));
    json joined = app.call("join_room", {{"roomId", id}});
    ASSERT_TRUE(joined.contains("ok")) << joined.dump();
    ++handshakes;
    ASSERT_TRUE(testing::wait_for([&] { return orch.handshakes(id) >= handshakes && orch.subscribers(id) == 1; }, 20s));
  };
  // Announces "ready" until a game more than `before` has started; a
  // launch refused because the last game is not yet known to have ended is
  // tried again on the next announcement.
  auto ready_starts_game = [&](std::size_t before) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const std::size_t errors = app.payloads("room:error").size();
      orch.set_room_state(id, "ready");
      testing::wait_for([&] {
        app.drain_for(50ms);
        return games(wotlk).size() > before || app.payloads("room:error").size() > errors;
      }, 20s);
      if (games(wotlk).size() > before) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  const std::string cwd_line = "cwd " + (testing::kWindowsProgram ? testing::program_path(wotlk)
                                                                   : fs::canonical(wotlk).string());

  // First ready: P1's settings go in place and the game starts in the
  // client folder, after its realm list and Config.wtf were written, with an
  // empty standard input (the program's own is its command channel).
  join_with(kP1);
  ASSERT_TRUE(ready_starts_game(0)) << app.log();
  ASSERT_TRUE(testing::wait_for([&] { return exits(wotlk) == 1; }, 20s));
  const auto first = games(wotlk).at(0);
  const std::vector<std::string> expected_record =
      testing::kWindowsProgram
          ? std::vector<std::string>{"args 0", cwd_line, "stdin null"}
          : std::vector<std::string>{"args 1", "arg 1 " + (wotlk / "Wow.exe").string(), cwd_line, "stdin null"};
  EXPECT_EQ(first.record, expected_record);
  const fs::path seen = wotlk / ("seen-" + first.pid);
  EXPECT_EQ(testing::read_file(seen / "Data" / "enUS" / "realmlist.wtf"), "set realmlist logon.example.test:3725\n");
  EXPECT_EQ(testing::read_file(seen / "WTF" / "Config.wtf"), "SET locale \"enUS\"\r\nSET accountName \"ana\"\r\n");
  EXPECT_EQ(testing::read_file(chr / "settings.wtf"), "P1 settings");

  // The player changes a setting in the game; a second ready with P2
  // captures it into P1's snapshot and puts P2's settings in place.
  testing::write_file(chr / "settings.wtf", "P1 changed in game");
  join_with(kP2);
  ASSERT_TRUE(ready_starts_game(1)) << app.log();
  ASSERT_TRUE(testing::wait_for([&] { return exits(wotlk) == 2; }, 20s));
  EXPECT_EQ(games(wotlk).at(1).record, expected_record);
  EXPECT_EQ(testing::read_file(chr / "settings.wtf"), "P2 settings");
  EXPECT_EQ(testing::read_file(config / "preset-wtf" / kP1 / "settings.wtf"), "P1 changed in game");
  EXPECT_TRUE(app.log_lines_with("WTF snapshot rotate failed").empty()) << app.log();

  // Closing the program leaves the held room.
  orch.clear_requests();
  EXPECT_EQ(app.close_and_wait(), 0);
  const auto leaves = orch.requests("DELETE", "/v1/rooms/*");
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].target, "/v1/rooms/" + id);
  EXPECT_TRUE(testing::wait_for([&] { return orch.subscribers(id) == 0; }, 5s));
}

#endif

}  // namespace
}  // namespace qelvarn

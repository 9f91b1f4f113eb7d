// The lobby and the room view in the real window against the orchestrator
// test double: a room made from the raid picker is followed live and left.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "orchestrator/orchestrator_double.h"
#include "window_flows/page_flow.h"

namespace qelvarn::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LobbyFlow, CreatesARoomFromThePickerFollowsItAndLeaves) {
  const fs::path artifacts = fs::path(QELVARN_WINDOW_ARTIFACTS) / "lobby_flow";
  fs::remove_all(artifacts);

  OrchestratorDouble orchestrator;
  orchestrator.add_player("aldric", "braise-du-nord", "Aldric");
  orchestrator.add_player("brannok", "x", "Brannok");
  orchestrator.add_player("elyssia", "x", "Elyssia");
  // Another open room for the lobby to list.
  orchestrator.create_room("elyssia", "karazhan", "10n");

  TempDir home;
  x11::Display display(1600, 1000);
  const auto env = program_env(orchestrator.base_url(), home.path());

  std::string room_id;
  auto result = run_page_flow(display, env, fs::path(QELVARN_PAGE_FLOWS_DIR) / "lobby_flow.js", artifacts,
                              [&](const std::string& kind, const nlohmann::json&) {
                                if (kind != "room") return;
                                for (const auto& room : orchestrator.rooms())
                                  if (room["raid_template_id"] == "naxxramas") room_id = room["id"];
                                ASSERT_FALSE(room_id.empty());
                                // The program subscribes to the room's events; a
                                // player joining then shows in the roster.
                                ASSERT_TRUE(orchestrator.wait_for_subscribers(room_id, 1, 20s));
                                orchestrator.join_room(room_id, "brannok");
                              });
  ASSERT_TRUE(result.done) << result.error;

  auto created = orchestrator.wait_for_request("POST", "/v1/rooms", 1s);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->json().value("raid_template_id", ""), "naxxramas");
  EXPECT_EQ(created->json().value("mode_id", ""), "10n");
  EXPECT_TRUE(orchestrator.wait_for_request("DELETE", "/v1/rooms/" + room_id, 10s)) << "leaving sent no DELETE";
}

}  // namespace
}  // namespace qelvarn::testing

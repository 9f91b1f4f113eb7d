// A reload of the page in a room (the web view's context menu offers it):
// the new document gets each room event once, and its calls get their own
// answers even when the old document left a call with the same number
// unanswered. The room stream and the held room stay.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "orchestrator/orchestrator_double.h"
#include "window_flows/page_flow.h"

namespace qelvarn::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RoomReloadWindow, ANewDocumentGetsEachEventOnceAndItsOwnAnswers) {
  const fs::path artifacts = fs::path(QELVARN_WINDOW_ARTIFACTS) / "room_reload";
  fs::remove_all(artifacts);
  OrchestratorDouble orchestrator;
  orchestrator.add_player("aldric", "braise-du-nord", "Aldric");
  // The old document's call is answered after the reload; the new
  // document's call, under the same number, later still and differently.
  orchestrator.script("GET", "/old/healthz", Reply::empty(200).after(2000ms));
  orchestrator.script("GET", "/new/healthz", Reply::empty(503).after(2500ms));
  TempDir home;
  x11::Display display(1600, 1000);
  auto env = program_env(orchestrator.base_url(), home.path());
  env["QELVARN_LOG"] = "warn";
  env["QELVARN_PROBE_DOCUMENT_START"] = (fs::path(QELVARN_PAGE_FLOWS_DIR) / "room_reload_document.js").string();

  std::string room_id;
  nlohmann::json seen;
  auto result = run_page_flow(
      display, env, fs::path(QELVARN_PAGE_FLOWS_DIR) / "room_reload_flow.js", artifacts,
      [&](const std::string& kind, const nlohmann::json& value) {
        if (kind == "room") {
          for (const auto& room : orchestrator.rooms())
            if (room["raid_template_id"] == "naxxramas") room_id = room["id"];
          ASSERT_FALSE(room_id.empty());
          ASSERT_TRUE(orchestrator.wait_for_subscribers(room_id, 1, 20s));
        } else if (kind == "reloaded") {
          ASSERT_FALSE(room_id.empty());
          EXPECT_EQ(orchestrator.subscribers(room_id), 1u) << "the room stream stays through the reload";
          EXPECT_EQ(orchestrator.push(room_id, std::string(R"({"t":"loot","ts":1,"player_guid":42,"item":4242,"count":1})")),
                    1u);
        } else if (kind == "after_reload") {
          seen = value;
        }
      },
      180s);
  ASSERT_TRUE(result.done) << result.error;
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen["deliveries"], 1) << "the room event reached the page once per listener of the new document";
  EXPECT_EQ(seen["answers"], nlohmann::json::parse(R"([{"ok":true,"value":false}])"))
      << "the new document's call got the old document's answer";
  EXPECT_EQ(orchestrator.requests("GET", "/old/healthz").size(), 1u);
  EXPECT_EQ(orchestrator.requests("GET", "/new/healthz").size(), 1u);
}

}  // namespace
}  // namespace qelvarn::testing

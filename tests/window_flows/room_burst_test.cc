// A burst of 100,000 room events from the orchestrator test double into the
// real window: every listener of the page gets every event once and in
// order, and the resident memory of the program and its web processes stays
// within a bound while the page works through them (the stream reads its
// socket only while the page's queue has room).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "orchestrator/orchestrator_double.h"
#include "window_flows/page_flow.h"

namespace qelvarn::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BurstDouble : public OrchestratorDouble {
 public:
  void post_all(const std::string& room, std::vector<std::string> texts) {
    post_ws_texts(events_path(room), std::move(texts));
  }
};

TEST(RoomBurstWindow, EveryListenerGetsEveryEventInOrderWithinAMemoryBound) {
  // Growth of the program and its web processes over their size with the
  // room open and idle. Most of what remains is the page's own garbage
  // (the records the page's JSON parser makes, collected on the JavaScript
  // engine's schedule): 45-160 MiB in our runs. Handing the page one
  // evaluation per event without a bound grew them by about 400 MiB.
  constexpr long kBoundKiB = 256 * 1024;
  constexpr int kEvents = 100000;  // as BURST in room_burst_flow.js

  const fs::path artifacts = fs::path(QELVARN_WINDOW_ARTIFACTS) / "room_burst";
  fs::remove_all(artifacts);
  BurstDouble orchestrator;
  orchestrator.add_player("aldric", "braise-du-nord", "Aldric");
  TempDir home;
  x11::Display display(1600, 1000);
  auto env = program_env(orchestrator.base_url(), home.path());
  env["QELVARN_LOG"] = "warn";

  pid_t group = -1;
  std::atomic<bool> sampling{false};
  std::atomic<long> peak{0};
  long idle = 0;
  std::thread sampler;
  nlohmann::json burst;
  auto result = run_page_flow(
      display, env, fs::path(QELVARN_PAGE_FLOWS_DIR) / "room_burst_flow.js", artifacts,
      [&](const std::string& kind, const nlohmann::json& value) {
        if (kind == "burst") {
          burst = value;
          return;
        }
        if (kind != "room") return;
        std::string room_id;
        for (const auto& room : orchestrator.rooms())
          if (room["raid_template_id"] == "naxxramas") room_id = room["id"];
        ASSERT_FALSE(room_id.empty());
        ASSERT_TRUE(orchestrator.wait_for_subscribers(room_id, 1, 20s));
        std::this_thread::sleep_for(2s);  // the room view settles
        idle = group_rss_kib(group);
        peak = idle;
        std::vector<std::string> texts;
        texts.reserve(kEvents);
        for (int i = 0; i < kEvents; ++i)
          texts.push_back(R"({"t":"loot","ts":)" + std::to_string(i) + R"(,"player_guid":42,"item":)" +
                          std::to_string(i) + R"(,"count":1})");
        sampling = true;
        sampler = std::thread([&] {
          while (sampling) {
            peak = std::max(peak.load(), group_rss_kib(group));
            std::this_thread::sleep_for(50ms);
          }
        });
        orchestrator.post_all(room_id, std::move(texts));
      },
      240s, [&](pid_t pid) { group = pid; });
  sampling = false;
  if (sampler.joinable()) sampler.join();
  ASSERT_TRUE(result.done) << result.error;

  ASSERT_TRUE(burst.is_object());
  EXPECT_TRUE(burst["wrong"].is_null()) << burst.dump();
  EXPECT_GE(burst["listeners"].get<int>(), 1);
  for (const auto& n : burst["counts"]) EXPECT_EQ(n.get<int>(), kEvents) << "an event was delivered twice";
  EXPECT_LT(peak - idle, kBoundKiB) << "idle " << idle << " KiB, peak " << peak << " KiB";
  std::printf("window burst: idle %ld KiB, peak %ld KiB (+%ld KiB)\n", idle, peak.load(), peak.load() - idle);
}

}  // namespace
}  // namespace qelvarn::testing

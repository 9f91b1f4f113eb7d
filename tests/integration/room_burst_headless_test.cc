// A burst of room events from the server into the headless program whose
// standard output is read slowly: every event comes out once and in order,
// the program's resident memory stays bounded while its output waits (the
// stream stops reading its socket), and a command sent meanwhile is not held
// behind the burst.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "integration/headless_process.h"
#include "orchestrator/orchestrator_double.h"
#include "test_support.h"

namespace qelvarn {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

#ifdef QELVARN_HEADLESS_BIN

class BurstDouble : public testing::OrchestratorDouble {
 public:
  void post_all(const std::string& room, std::vector<std::string> texts) {
    post_ws_texts(events_path(room), std::move(texts));
  }
};

// Resident memory of a process, in KiB (-1 when unknown).
long rss_kib(pid_t pid) {
  std::string status = testing::read_file("/proc/" + std::to_string(pid) + "/status");
  auto pos = status.find("VmRSS:");
  return pos == std::string::npos ? -1 : std::stol(status.substr(pos + 6));
}

// The number in the username "p<n>" of a "player_joined" line, or -1.
long number_of(std::string_view line) {
  auto pos = line.find(R"("username":"p)");
  if (pos == std::string_view::npos) return -1;
  long n = -1;
  std::from_chars(line.data() + pos + 13, line.data() + line.size(), n);
  return n;
}

TEST(RoomBurstHeadless, EveryEventArrivesInOrderWithinAMemoryBoundWhileOutputIsSlow) {
  // The bound on the program's growth over its idle size: the output queue's
  // budget (1 MiB), the socket reader's buffers and the allocator's slack.
  // Without flow control the burst below alone would need about 80 MiB.
  constexpr long kBoundKiB = 24 * 1024;
  constexpr int kEvents = 100000;

  testing::TempDir tmp;
  BurstDouble orch;
  orch.add_player("ana", "pw", "Ana");
  const std::string room = orch.create_room("ana", "naxxramas", "10n")["id"];
  testing::HeadlessProcess app(QELVARN_HEADLESS_BIN,
                               {{"XDG_CONFIG_HOME", (tmp / "xdg").string()},
                                {"HOME", tmp.path().string()},
                                {"QELVARN_CLIENT_CACHE_ROOT", (tmp / "clients").string()},
                                {"QELVARN_ORCHESTRATOR_URL", orch.base_url()},
                                {"QELVARN_LOG", "warn"},
                                {"NO_COLOR", "1"}},
                               tmp / "log.txt");
  ASSERT_TRUE(app.call("login", {{"username", "ana"}, {"password", "pw"}}).contains("ok"));
  ASSERT_TRUE(app.call("join_room", {{"roomId", room}}).contains("ok"));
  ASSERT_TRUE(orch.wait_for_subscribers(room, 1));
  const long idle = rss_kib(app.pid());
  ASSERT_GT(idle, 0);

  // 100,000 events of about 800 bytes each as the program writes them.
  const std::string name(700, 'n');
  std::vector<std::string> texts;
  texts.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i)
    texts.push_back(json{{"t", "player_joined"},
                         {"player_id", testing::OrchestratorDouble::new_uuid()},
                         {"username", "p" + std::to_string(i)},
                         {"display_name", name}}
                        .dump());
  orch.post_all(room, std::move(texts));

  // Nobody reads the program's output for a while: its queue fills, the
  // stream stops reading, and the program stays within the bound.
  long peak = idle;
  for (int i = 0; i < 15; ++i) {
    std::this_thread::sleep_for(100ms);
    peak = std::max(peak, rss_kib(app.pid()));
  }
  // A command meanwhile is answered as soon as the output moves, not after
  // the burst.
  const int call = app.send("get_default_orchestrator_url");
  const std::string answer_head = "{\"id\":" + std::to_string(call) + ",";

  long next = 0;
  long answered_after = -1;
  bool in_order = true;
  const bool all = app.wait_lines(
      [&](std::string_view line) {
        if (line.starts_with(answer_head)) {
          answered_after = next;
          return next == kEvents;
        }
        long n = number_of(line);
        if (n < 0) return false;
        if (n != next) in_order = false;
        ++next;
        if (next % 5000 == 0) peak = std::max(peak, rss_kib(app.pid()));
        return next == kEvents && answered_after >= 0;
      },
      180s);
  ASSERT_TRUE(all) << next << " of " << kEvents << " events, answer after " << answered_after;
  EXPECT_TRUE(in_order);
  EXPECT_LT(answered_after, kEvents / 2) << "the command waited behind the burst";
#if !defined(__SANITIZE_THREAD__)  // the sanitizer's shadow memory counts as resident
  EXPECT_LT(peak - idle, kBoundKiB) << "idle " << idle << " KiB, peak " << peak << " KiB";
#endif
  std::printf("headless burst: idle %ld KiB, peak %ld KiB (+%ld KiB), answer after %ld events\n", idle, peak,
              peak - idle, answered_after);
  EXPECT_EQ(app.close_and_wait(), 0);
}

#endif

}  // namespace
}  // namespace qelvarn

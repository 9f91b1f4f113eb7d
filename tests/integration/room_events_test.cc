// The room event task driven directly against the orchestrator test double:
// its socket options and what stopping it guarantees.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "orchestrator/api_client.h"
#include "orchestrator/orchestrator_double.h"
#include "orchestrator/room_events.h"
#include "runtime/runtime.h"
#include "test_support.h"

namespace qelvarn {
namespace {

using nlohmann::json;
using testing::OrchestratorDouble;

struct Collected {
  std::mutex mu;
  std::vector<std::string> events;
  void add(const model::RaidEvent& e) {
    std::lock_guard lock(mu);
    events.push_back(model::encode_raid_event(e));
  }
  std::size_t size() {
    std::lock_guard lock(mu);
    return events.size();
  }
};

model::Uuid uuid(const std::string& text) { return qelvarn::json::parse_uuid(text).value(); }

int int_option(int fd, int level, int name) {
  int v = -1;
  socklen_t len = sizeof v;
  EXPECT_EQ(getsockopt(fd, level, name, &v, &len), 0);
  return v;
}

TEST(RoomEventTask, SocketKeepsAliveAndStopEndsEverything) {
  OrchestratorDouble orch;
  orch.add_player("ana", "pw");
  const std::string id = orch.create_room("ana", "naxxramas", "10n")["id"];
  auto api = ApiClient::create(orch.base_url()).value();
  Collected got;
  std::atomic<int> ended{0};
  auto task = RoomEventTask::start(
      api, uuid(id), [&](const model::RaidEvent& e) { got.add(e); }, [&] { ++ended; });
  ASSERT_TRUE(orch.wait_for_subscribers(id, 1));

  // Keep-alive on the session's socket, with probes well before the
  // system's two-hour default.
  const int fd = static_cast<int>(rt::block_on(task->socket_handle()));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPCNT), 6);

  orch.push(id, json{{"t", "room_state_changed"}, {"state", "ready_check"}});
  ASSERT_TRUE(testing::wait_for([&] { return got.size() == 1; }));

  // Stopped: the socket closes, later frames reach nobody, no reconnection,
  // and the end callback (for tasks that end by themselves) does not run.
  rt::block_on(task->stop());
  EXPECT_TRUE(testing::wait_for([&] { return orch.subscribers(id) == 0; }));
  orch.push(id, json{{"t", "room_state_changed"}, {"state", "ready"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(orch.handshakes(id), 1u);
  EXPECT_EQ(task->sessions(), 1u);
  EXPECT_EQ(ended, 0);
}

TEST(RoomEventTask, StopDuringTheBackoffWaitEndsAtOnce) {
  OrchestratorDouble orch;
  orch.add_player("ana", "pw");
  const std::string id = orch.create_room("ana", "naxxramas", "10n")["id"];
  auto api = ApiClient::create(orch.base_url()).value();
  // Refused handshakes: the task goes to its (real, 2-second) wait.
  orch.script("GET", "/v1/rooms/*/events", testing::Reply::json(404, json::object()), testing::kAlways);
  auto task = RoomEventTask::start(api, uuid(id), [](const model::RaidEvent&) {});
  ASSERT_TRUE(orch.wait_for_request("GET", "/v1/rooms/*"));
  auto t0 = std::chrono::steady_clock::now();
  rt::block_on(task->stop());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(task->sessions(), 1u);
}

// Hostile ends of the stream: a close frame is a clean end at once, whether
// the server then keeps the connection open or resets it; a protocol
// violation is a failure at once (room check, then a new session). The
// client never sends anything back, not even a close frame.
TEST(RoomEventTask, CloseFrameEndsAtOnceAndViolationFailsAtOnce) {
  using testing::WsEnd;
  struct Case {
    const char* name;
    WsEnd how;
    bool clean;
  };
  const Case cases[] = {
      {"close frame, connection kept open", WsEnd::close_held, true},
      {"close frame, then a reset", WsEnd::close_reset, true},
      {"reserved opcode, connection kept open", WsEnd::violation_held, false},
  };
  OrchestratorDouble orch;
  orch.add_player("ana", "pw");
  auto api = ApiClient::create(orch.base_url()).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = orch.create_room("ana", "naxxramas", "10n")["id"];
    const std::string path = OrchestratorDouble::events_path(id);
    Collected got;
    std::atomic<int> ended{0};
    auto task = RoomEventTask::start(
        api, uuid(id), [&](const model::RaidEvent& e) { got.add(e); }, [&] { ++ended; },
        std::chrono::milliseconds(10));
    ASSERT_TRUE(orch.wait_for_subscribers(id, 1));
    for (int i = 0; i < 3; ++i) orch.push(id, json{{"t", "loot"}, {"ts", i}, {"player_guid", 1}, {"item", 1}, {"count", 1}});
    ASSERT_TRUE(testing::wait_for([&] { return got.size() == 3; }));
    orch.clear_requests();
    ASSERT_EQ(orch.end_events(id, c.how, 4000), 1u);
    // The client drops the connection itself, at once, having sent nothing.
    EXPECT_TRUE(testing::wait_for([&] { return orch.subscribers(id) == 0 || orch.handshakes(id) > 1; },
                                  std::chrono::seconds(2)));
    if (c.clean) {
      EXPECT_TRUE(testing::wait_for([&] { return ended == 1; }, std::chrono::seconds(2)));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well past the back-off of a failure
      EXPECT_TRUE(orch.requests("GET", "/v1/rooms/*").empty());
      EXPECT_EQ(task->sessions(), 1u);
      EXPECT_EQ(orch.handshakes(id), 1u);
    } else {
      EXPECT_TRUE(orch.wait_for_request("GET", "/v1/rooms/*", std::chrono::seconds(2)));
      EXPECT_TRUE(orch.wait_for_subscribers(id, 1, std::chrono::seconds(2)));
      EXPECT_EQ(orch.handshakes(id), 2u);
      EXPECT_EQ(ended, 0);
    }
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(orch.ws_bytes_after_end(path), 0u);
    rt::block_on(task->stop());
  }
}

// stop() hands its caller back to the caller's executor, never leaving it on
// the stream thread that every room shares.
TEST(RoomEventTask, StopResumesTheCallerOnItsOwnExecutor) {
  OrchestratorDouble orch;
  orch.add_player("ana", "pw");
  const std::string id = orch.create_room("ana", "naxxramas", "10n")["id"];
  auto api = ApiClient::create(orch.base_url()).value();
  auto task = RoomEventTask::start(api, uuid(id), [](const model::RaidEvent&) {});
  ASSERT_TRUE(orch.wait_for_subscribers(id, 1));
  auto where = [](std::shared_ptr<RoomEventTask> t) -> rt::Task<std::pair<bool, bool>> {
    co_await t->socket_handle();
    const bool after_handle = rt::stream_io().get_executor().running_in_this_thread();
    co_await t->stop();
    co_return std::pair{after_handle, rt::stream_io().get_executor().running_in_this_thread()};
  };
  auto [after_handle, after_stop] = rt::block_on(where(task));
  EXPECT_FALSE(after_handle);
  EXPECT_FALSE(after_stop);
}

TEST(RoomEventTask, ManyRoomsShareTheRuntimeThreads) {
  OrchestratorDouble orch;
  orch.add_player("ana", "pw");
  auto api = ApiClient::create(orch.base_url()).value();
  auto threads = [] {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) (void)e, ++n;
    return n;
  };
  std::vector<std::string> ids;
  for (int i = 0; i < 50; ++i) ids.push_back(orch.create_room("ana", "naxxramas", "10n")["id"]);
  // Warm the runtime up with one task so its workers exist.
  auto first = RoomEventTask::start(api, uuid(ids[0]), [](const model::RaidEvent&) {});
  ASSERT_TRUE(orch.wait_for_subscribers(ids[0], 1));
  const std::size_t before = threads();
  std::vector<std::shared_ptr<RoomEventTask>> tasks;
  for (std::size_t i = 1; i < ids.size(); ++i)
    tasks.push_back(RoomEventTask::start(api, uuid(ids[i]), [](const model::RaidEvent&) {}));
  for (const auto& id : ids) ASSERT_TRUE(orch.wait_for_subscribers(id, 1));
  // The test double serves from its own fixed pool; the client adds none.
  EXPECT_EQ(threads(), before);
  for (auto& t : tasks) rt::block_on(t->stop());
  rt::block_on(first->stop());
}

}  // namespace
}  // namespace qelvarn

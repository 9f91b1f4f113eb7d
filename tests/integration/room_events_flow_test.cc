// Flow control of the room event stream against the orchestrator test
// double: while the queue its events feed is full the task stops reading its
// socket, loses nothing, and holds neither its strand nor the stream thread
// that every room shares.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/queue_budget.h"
#include "orchestrator/api_client.h"
#include "orchestrator/orchestrator_double.h"
#include "orchestrator/room_events.h"
#include "runtime/runtime.h"
#include "test_support.h"

namespace qelvarn {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class BurstDouble : public testing::OrchestratorDouble {
 public:
  // Hands every frame over at once; the double writes them back to back.
  void post_all(const std::string& room, std::vector<std::string> texts) {
    post_ws_texts(events_path(room), std::move(texts));
  }
};

// A queue of events with a budget counted in events, emptied by the test.
class TestQueue : public EventSink {
 public:
  explicit TestQueue(std::size_t capacity) : budget_(capacity) {}
  void emit(std::string_view, std::string payload_json) override {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(payload_json));
    budget_.add(1);
  }
  bool has_room() const override {
    std::lock_guard lock(mu_);
    return budget_.has_room();
  }
  void when_room(std::function<void()> ready) override {
    {
      std::lock_guard lock(mu_);
      ready = budget_.when_room(std::move(ready));
    }
    if (ready) ready();
  }
  // Takes everything queued.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    std::vector<QueueBudget::Ready> ready;
    {
      std::lock_guard lock(mu_);
      out.swap(items_);
      ready = budget_.remove(out.size());
    }
    for (auto& r : ready) r();
    return out;
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  mutable std::mutex mu_;
  QueueBudget budget_;
  std::vector<std::string> items_;
};

model::Uuid uuid(const std::string& text) { return qelvarn::json::parse_uuid(text).value(); }

// A loot event numbered `i`, padded with a member the decoder skips, so the
// frames fill the socket buffers quickly.
std::string numbered(int i) {
  return R"({"t":"loot","ts":1,"player_guid":42,"item":)" + std::to_string(i) + R"(,"count":1,"pad":")" +
         std::string(1000, 'p') + "\"}";
}

int item_of(const std::string& payload) { return json::parse(payload).at("item").get<int>(); }

TEST(RoomEventFlow, AFullQueueStopsTheReadsLosesNothingAndHoldsNoOtherRoom) {
  BurstDouble orch;
  orch.add_player("ana", "pw");
  const std::string a = orch.create_room("ana", "naxxramas", "10n")["id"];
  const std::string b = orch.create_room("ana", "naxxramas", "10n")["id"];
  auto api = ApiClient::create(orch.base_url()).value();

  constexpr std::size_t kCapacity = 100;
  auto queue = std::make_shared<TestQueue>(kCapacity);
  auto task_a = RoomEventTask::start(
      api, uuid(a), [queue](const model::RaidEvent& e) { queue->emit("room:event", model::encode_raid_event(e)); },
      {}, DEFAULT_BACKOFF_UNIT, queue);
  std::atomic<int> got_b{0};
  auto task_b = RoomEventTask::start(api, uuid(b), [&](const model::RaidEvent&) { ++got_b; });
  ASSERT_TRUE(orch.wait_for_subscribers(a, 1));
  ASSERT_TRUE(orch.wait_for_subscribers(b, 1));

  // 20,000 frames of about 1 KiB: far more than the socket buffers hold.
  constexpr int kEvents = 20000;
  std::vector<std::string> texts;
  for (int i = 0; i < kEvents; ++i) texts.push_back(numbered(i));
  orch.post_all(a, std::move(texts));

  // The queue fills to its budget and the task reads no further.
  ASSERT_TRUE(testing::wait_for([&] { return queue->size() >= kCapacity; }, 20s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(queue->size(), kCapacity) << "the socket was read while the queue was full";

  // Meanwhile another room's stream, on the same stream thread, goes on.
  orch.push(b, json{{"t", "room_state_changed"}, {"state", "ready_check"}});
  EXPECT_TRUE(testing::wait_for([&] { return got_b == 1; }, 10s)) << "the waiting room held the stream thread";

  // Emptied by a slow consumer, the queue lets every event through, in order.
  std::vector<int> items;
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (items.size() < static_cast<std::size_t>(kEvents) && std::chrono::steady_clock::now() < end) {
    for (const auto& p : queue->drain()) items.push_back(item_of(p));
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(items[i], i) << "out of order at " << i;
  EXPECT_EQ(task_a->sessions(), 1u);

  rt::block_on(task_a->stop());
  rt::block_on(task_b->stop());
}

TEST(RoomEventFlow, StopEndsATaskWaitingForRoom) {
  BurstDouble orch;
  orch.add_player("ana", "pw");
  const std::string a = orch.create_room("ana", "naxxramas", "10n")["id"];
  auto api = ApiClient::create(orch.base_url()).value();
  auto queue = std::make_shared<TestQueue>(1);
  auto task = RoomEventTask::start(
      api, uuid(a), [queue](const model::RaidEvent& e) { queue->emit("room:event", model::encode_raid_event(e)); },
      {}, DEFAULT_BACKOFF_UNIT, queue);
  ASSERT_TRUE(orch.wait_for_subscribers(a, 1));
  orch.post_all(a, {numbered(0), numbered(1), numbered(2)});
  ASSERT_TRUE(testing::wait_for([&] { return queue->size() == 1; }));

  auto stopped = std::async(std::launch::async, [&] { rt::block_on(task->stop()); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "a task waiting for room did not stop";
  EXPECT_TRUE(testing::wait_for([&] { return orch.subscribers(a) == 0; }));
  // Room made after the stop lets nothing more through.
  queue->drain();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(queue->size(), 0u);
  EXPECT_EQ(task->sessions(), 1u);
}

}  // namespace
}  // namespace qelvarn

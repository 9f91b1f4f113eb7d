// Room event stream benchmark (not a test).
//
// 1. Throughput: 200,000 small events handed to the test double at once and
//    written back to back over one local websocket; events per second from
//    the hand-over to the last "room:event" line of the headless program.
//    Reference: a bare Beast websocket reader of the same sender (no decode,
//    no emit).
// 2. Latency: events paced at 20,000, 30,000 and 50,000 per second, one frame at
//    a time; each frame carries its send time in "ts" and each line is timed
//    as it is read, both on this process's steady clock; the 50th and 99th
//    percentiles of (line read - frame sent).
// 3. 200 rooms' streams at once from one process (room event tasks driven
//    directly): threads and resident memory, next to 20 rooms.
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "integration/headless_process.h"
#include "orchestrator/api_client.h"
#include "orchestrator/orchestrator_double.h"
#include "orchestrator/room_events.h"
#include "runtime/runtime.h"
#include "test_support.h"

namespace {

using namespace qelvarn;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

class BenchDouble : public testing::OrchestratorDouble {
 public:
  // Queues a frame without waiting for it to be written.
  void post(const std::string& room, std::string text) { post_ws_text(events_path(room), std::move(text)); }
  // Queues frames in one hand-over; the connection's writer sends them back
  // to back from one coroutine.
  void post_all(const std::string& room, std::vector<std::string> texts) {
    post_ws_texts(events_path(room), std::move(texts));
  }
};

std::int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

std::string event_text(std::int64_t ts, int i) {
  return R"({"t":"loot","ts":)" + std::to_string(ts) + R"(,"player_guid":42,"item":)" + std::to_string(i) +
         R"(,"count":1})";
}

std::vector<std::string> blast_texts(int n) {
  std::vector<std::string> texts;
  texts.reserve(n);
  for (int i = 0; i < n; ++i) texts.push_back(event_text(0, i));
  return texts;
}

bool is_room_event(std::string_view line) { return line.starts_with(R"({"event":"room:event")"); }

// The send time carried in a "room:event" line's payload.
std::int64_t line_ts(std::string_view line) {
  auto pos = line.find(R"("ts":)");
  std::int64_t ts = -1;
  if (pos != std::string_view::npos) std::from_chars(line.data() + pos + 5, line.data() + line.size(), ts);
  return ts;
}

std::size_t thread_count() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) (void)e, ++n;
  return n;
}

long rss_kib() {
  std::string status = testing::read_file("/proc/self/status");
  auto pos = status.find("VmRSS:");
  return pos == std::string::npos ? -1 : std::stol(status.substr(pos + 6));
}

// The reference: a bare Beast client counting frames of the same stream,
// sent the same way.
double reference_rate(BenchDouble& orch, const std::string& room, int n) {
  namespace beast = boost::beast;
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::resolver resolver(ioc);
  beast::websocket::stream<beast::tcp_stream> ws(ioc);
  auto eps = resolver.resolve("127.0.0.1", std::to_string(orch.port()));
  beast::get_lowest_layer(ws).connect(eps);
  ws.handshake("127.0.0.1", testing::OrchestratorDouble::events_path(room));
  orch.wait_for_subscribers(room, 1);
  std::vector<std::string> texts = blast_texts(n);
  beast::flat_buffer buf;
  auto t0 = Clock::now();
  orch.post_all(room, std::move(texts));
  for (int i = 0; i < n; ++i) {
    ws.read(buf);
    buf.consume(buf.size());
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  beast::get_lowest_layer(ws).close();
  return n / secs;
}

// Paced sends, one frame at a time, each stamped with its send time; the
// lines are timed by the same clock as they are read.
void latency_at(BenchDouble& orch, testing::HeadlessProcess& app, const std::string& room, int per_second,
                int count) {
  std::vector<double> lat_us;
  lat_us.reserve(count);
  std::thread pacer([&] {
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      std::this_thread::sleep_until(start + std::chrono::nanoseconds(1000000000LL * i / per_second));
      orch.post(room, event_text(now_ns(), i));
    }
  });
  int seen = 0;
  app.wait_lines(
      [&](std::string_view line) {
        if (!is_room_event(line)) return false;
        lat_us.push_back((now_ns() - line_ts(line)) / 1e3);
        return ++seen >= count;
      },
      std::chrono::seconds(60));
  pacer.join();
  std::sort(lat_us.begin(), lat_us.end());
  auto pct = [&](double p) {
    return lat_us.empty() ? -1.0 : lat_us[std::min(lat_us.size() - 1, size_t(p * lat_us.size()))];
  };
  std::printf("latency at %d events/s: p50 %.0f us, p99 %.0f us (target < 2000), max %.0f us, %zu of %d events\n",
              per_second, pct(0.50), pct(0.99), lat_us.empty() ? -1.0 : lat_us.back(), lat_us.size(), count);
}

void stream_through_program() {
  BenchDouble orch;
  testing::TempDir tmp;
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
  app.call("login", {{"username", "ana"}, {"password", "pw"}});
  json joined = app.call("join_room", {{"roomId", room}});
  if (!joined.contains("ok") || !orch.wait_for_subscribers(room, 1)) {
    std::printf("join failed: %s\n", joined.dump().c_str());
    return;
  }

  // 1. Throughput: every frame handed over at once, written back to back.
  constexpr int kBlast = 200000;
  std::vector<std::string> texts = blast_texts(kBlast);
  int got = 0;
  const std::int64_t first = now_ns();
  orch.post_all(room, std::move(texts));
  app.wait_lines([&](std::string_view line) { return is_room_event(line) && ++got >= kBlast; },
                 std::chrono::seconds(120));
  const std::int64_t last = now_ns();
  double rate = got / ((last - first) / 1e9);

  // 2. Latency at fixed rates the program sustains.
  latency_at(orch, app, room, 20000, 20000);
  latency_at(orch, app, room, 30000, 30000);
  latency_at(orch, app, room, 50000, 50000);

  double ref = reference_rate(orch, room, kBlast);
  std::printf("throughput: %d of %d events, %.0f events/s (target >= 100000); bare Beast reader %.0f events/s\n",
              got, kBlast, rate, ref);
  app.close_and_wait();
}

void many_rooms(int rooms, BenchDouble& orch, std::shared_ptr<ApiClient> api) {
  std::vector<std::string> ids;
  for (int i = 0; i < rooms; ++i) ids.push_back(orch.create_room("ana", "naxxramas", "10n")["id"]);
  std::atomic<int> got{0};
  const std::size_t threads_before = thread_count();
  const long rss_before = rss_kib();
  std::vector<std::shared_ptr<RoomEventTask>> tasks;
  for (const auto& id : ids)
    tasks.push_back(RoomEventTask::start(api, qelvarn::json::parse_uuid(id).value(), [&](const model::RaidEvent&) { ++got; }));
  for (const auto& id : ids) orch.wait_for_subscribers(id, 1, std::chrono::seconds(30));
  for (const auto& id : ids) orch.post(id, event_text(1, 1));
  testing::wait_for([&] { return got == rooms; }, std::chrono::seconds(30));
  std::printf("%3d rooms: %d events delivered; threads %zu -> %zu; resident memory +%ld KiB (%.1f KiB per room, "
              "test double's connections included)\n",
              rooms, got.load(), threads_before, thread_count(), rss_kib() - rss_before,
              double(rss_kib() - rss_before) / rooms);
  for (auto& t : tasks) rt::block_on(t->stop());
}

void rooms_in_one_process() {
  BenchDouble orch;
  orch.add_player("ana", "pw", "Ana");
  auto api = ApiClient::create(orch.base_url()).value();
  // Warm-up: runtime workers and the resolver's thread exist before counting.
  many_rooms(1, orch, api);
  many_rooms(20, orch, api);
  many_rooms(200, orch, api);
}

}  // namespace

int main() {
  std::printf("room event stream benchmark (RelWithDebInfo; machine shared, figures move)\n");
  stream_through_program();
  rooms_in_one_process();
  return 0;
}

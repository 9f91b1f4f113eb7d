// Room events in the real window (not a test).
//
// The window probe (the program's own start-up and GTK shell) on a private
// Xvfb display shows the real page; the page signs in and opens a room, and
// the orchestrator test double then sends phases of events (see
// events_flow.js): each loot event, numbered and stamped with its send time
// (wall clock, µs), is followed by a player_ready of the room's creator, so
// the room store changes and the room view redraws.
//
//  1. Burst: 100,000 events handed to the double at once and written back to
//     back; events per second from the hand-over to the page's listener
//     seeing the last one; resident memory of the program and its web
//     processes (one process group) sampled every 50 ms, against the idle
//     size with the room open.
//  2. Latency: events paced one frame at a time at 1,000 per second and at
//     rising rates; p50/p99 of (listener sees it - frame sent). A rate counts
//     as sustained when the last event arrives within 100 ms of its send and
//     p99 stays under 100 ms.
//  3. The page's own limit: the same kind of events made in the page and
//     handed to its listener without the bridge (chunks of 1,000 and 5,000,
//     one chunk per task).
//
// The whole run is repeated with QELVARN_BENCH_PER_EVENT_EVALUATION=1 (one
// main-loop callback and one evaluation per event: the path before
// batching) as the reference.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "orchestrator/orchestrator_double.h"
#include "test_support.h"
#include "window_flows/page_flow.h"

namespace {

using namespace qelvarn;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

class BenchDouble : public testing::OrchestratorDouble {
 public:
  void post(const std::string& room, std::string text) { post_ws_text(events_path(room), std::move(text)); }
  void post_all(const std::string& room, std::vector<std::string> texts) {
    post_ws_texts(events_path(room), std::move(texts));
  }
};

std::int64_t wall_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string loot(std::int64_t ts, int guid, int item, int count) {
  return R"({"t":"loot","ts":)" + std::to_string(ts) + R"(,"player_guid":)" + std::to_string(guid) + R"(,"item":)" +
         std::to_string(item) + R"(,"count":)" + std::to_string(count) + "}";
}
std::string ready(const std::string& player, int i) {
  return R"({"t":"player_ready","player_id":")" + player + R"(","ready":)" + (i % 2 ? "false" : "true") +
         R"(,"preset_id":null})";
}

// Reports of the page, handed from the harness loop to the phase driver.
struct Reports {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<std::string, json>> items;
  void add(const std::string& kind, const json& v) {
    std::lock_guard lock(mu);
    items.emplace_back(kind, v);
    cv.notify_all();
  }
  std::optional<json> wait(const std::string& kind, std::chrono::seconds limit) {
    std::unique_lock lock(mu);
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto it = items.begin(); it != items.end(); ++it)
        if (it->first == kind) {
          json v = it->second;
          items.erase(it);
          return v;
        }
      if (cv.wait_until(lock, end) == std::cv_status::timeout) return std::nullopt;
    }
  }
};

struct PathFigures {
  double burst_rate = -1;
  long idle_kib = -1, peak_kib = -1;
  bool in_order = false;
  double p50_1000 = -1, p99_1000 = -1;
  int best_rate = 0;
  double best_p50 = -1, best_p99 = -1;
  double page_limit = -1;
  long limit_idle_kib = -1, limit_peak_kib = -1;  // while the page's own limit runs (two bursts)
};

PathFigures run_path(bool per_event) {
  PathFigures out;
  BenchDouble orch;
  auto account = orch.add_player("aldric", "braise-du-nord", "Aldric");
  const std::string me = account.profile.value("player_id", "");
  testing::TempDir home;
  testing::x11::Display display(1600, 1000);
  auto env = testing::program_env(orch.base_url(), home.path());
  env["QELVARN_LOG"] = "warn";
  if (per_event) env["QELVARN_BENCH_PER_EVENT_EVALUATION"] = "1";

  Reports reports;
  pid_t group = -1;
  std::thread driver;
  auto drive = [&](std::string room) {
    const auto phase = [&](int guid, std::chrono::seconds limit) { return reports.wait("phase", limit); };
    // 1. Burst.
    std::this_thread::sleep_for(2s);
    out.idle_kib = testing::group_rss_kib(group);
    std::atomic<long> peak{out.idle_kib};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
      while (sampling) {
        peak = std::max(peak.load(), testing::group_rss_kib(group));
        std::this_thread::sleep_for(50ms);
      }
    });
    constexpr int kPairs = 50000;
    std::vector<std::string> texts;
    texts.reserve(2 * kPairs);
    for (int i = 0; i < kPairs; ++i) {
      texts.push_back(loot(0, 1, i, kPairs));
      texts.push_back(ready(me, i));
    }
    const std::int64_t t0 = wall_us();
    orch.post_all(room, std::move(texts));
    auto burst = phase(1, 300s);
    sampling = false;
    sampler.join();
    out.peak_kib = peak;
    if (burst) {
      out.in_order = (*burst)["inOrder"].get<bool>() && (*burst)["count"].get<int>() == kPairs;
      out.burst_rate = 2.0 * kPairs / (((*burst)["last"].get<double>() - t0) / 1e6);
    }
    // 2. Latency at paced rates (events per second, loot and player_ready),
    // once the page has settled after the burst.
    std::this_thread::sleep_for(3s);
    int guid = 2;
    for (int rate : {1000, 5000, 10000, 20000, 40000, 80000}) {
      const int seconds = rate == 1000 ? 5 : 2;
      const int pairs = rate * seconds / 2;
      const auto start = std::chrono::steady_clock::now();
      std::int64_t last_sent = 0;
      for (int i = 0; i < pairs; ++i) {
        std::this_thread::sleep_until(start + std::chrono::nanoseconds(2'000'000'000LL * i / rate));
        last_sent = wall_us();
        orch.post(room, loot(last_sent, guid, i, pairs));
        orch.post(room, ready(me, i));
      }
      auto r = phase(guid, 120s);
      ++guid;
      if (!r) break;
      const double lag_ms = ((*r)["last"].get<double>() - last_sent) / 1000;
      const double p50 = (*r)["p50"], p99 = (*r)["p99"];
      const bool sustained = lag_ms < 100 && p99 < 100 && (*r)["inOrder"].get<bool>();
      std::printf("  %s %6d events/s: p50 %7.2f ms, p99 %7.2f ms, max %7.2f ms, last event %7.1f ms after its send%s\n",
                  per_event ? "[per-event]" : "[batched]  ", rate, p50, p99, (*r)["max"].get<double>(), lag_ms,
                  sustained ? "" : " (not sustained)");
      if (rate == 1000) out.p50_1000 = p50, out.p99_1000 = p99;
      if (sustained) out.best_rate = rate, out.best_p50 = p50, out.best_p99 = p99;
      if (!sustained) break;
    }
    // 3. The page's own limit (and its own memory for the same events).
    std::this_thread::sleep_for(3s);
    out.limit_idle_kib = testing::group_rss_kib(group);
    peak = out.limit_idle_kib;
    sampling = true;
    std::thread limit_sampler([&] {
      while (sampling) {
        peak = std::max(peak.load(), testing::group_rss_kib(group));
        std::this_thread::sleep_for(50ms);
      }
    });
    orch.post(room, loot(0, 9, 0, 1));
    for (int i = 0; i < 2; ++i) {
      auto l = reports.wait("limit", 300s);
      if (!l) break;
      double rate = (*l)["events"].get<double>() / ((*l)["us"].get<double>() / 1e6);
      std::printf("  page's own limit, chunks of %d: %.0f events/s\n", (*l)["chunk"].get<int>(), rate);
      out.page_limit = std::max(out.page_limit, rate);
    }
    sampling = false;
    limit_sampler.join();
    out.limit_peak_kib = peak;
  };
  const fs::path artifacts = fs::path(QELVARN_WINDOW_ARTIFACTS) / (per_event ? "per_event" : "batched");
  fs::remove_all(artifacts);
  auto result = testing::run_page_flow(
      display, env, QELVARN_BENCH_FLOW_JS, artifacts,
      [&](const std::string& kind, const json& v) {
        if (kind == "room") {
          std::string room;
          for (const auto& r : orch.rooms())
            if (r["raid_template_id"] == "naxxramas") room = r["id"];
          if (room.empty() || !orch.wait_for_subscribers(room, 1, 20s)) return;
          driver = std::thread(drive, room);
          return;
        }
        reports.add(kind, v);
      },
      std::chrono::seconds(900), [&](pid_t pid) { group = pid; });
  if (driver.joinable()) driver.join();
  if (!result.done) std::printf("  the page flow did not finish: %s\n", result.error.c_str());
  return out;
}

double load_average() {
  double l = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = -1;
    std::fclose(f);
  }
  return l;
}

}  // namespace

int main() {
  std::printf("room events in the real window (RelWithDebInfo; machine shared, figures move); load average %.2f\n",
              load_average());
  PathFigures batched = run_path(false);
  PathFigures per_event = run_path(true);
  auto row = [](const char* name, const PathFigures& f) {
    std::printf("%-28s burst %8.0f events/s (%s), memory idle %ld MiB, peak +%ld MiB; 1,000/s p50 %.2f ms p99 %.2f ms; "
                "highest sustained %d/s p50 %.2f ms p99 %.2f ms\n",
                name, f.burst_rate, f.in_order ? "all, in order" : "INCOMPLETE", f.idle_kib / 1024,
                (f.peak_kib - f.idle_kib) / 1024, f.p50_1000, f.p99_1000, f.best_rate, f.best_p50, f.best_p99);
  };
  row("batched", batched);
  row("one evaluation per event", per_event);
  const double limit = std::max(batched.page_limit, per_event.page_limit);
  std::printf("page's own limit            %8.0f events/s; memory while the page makes and takes 2 x 100,000 events "
              "itself: +%ld MiB\n",
              limit, (batched.limit_peak_kib - batched.limit_idle_kib) / 1024);
  std::printf("targets: burst >= half the page's limit (%s), not below one evaluation per event (%s), p99 < 50 ms at "
              "1,000/s (%s), burst memory within 50 MiB of idle (%s); load average now %.2f\n",
              batched.burst_rate >= limit / 2 ? "met" : "not met",
              batched.burst_rate >= per_event.burst_rate ? "met" : "not met",
              batched.p99_1000 >= 0 && batched.p99_1000 < 50 ? "met" : "not met",
              batched.peak_kib - batched.idle_kib < 50 * 1024 ? "met" : "not met", load_average());
  return 0;
}

// Ping answer time with and without 64 stalled transfers in flight, and the
// threads of the process (/proc/self/task) in both states.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "net/http.h"
#include "orchestrator/api_client.h"
#include "orchestrator/http_double.h"
#include "runtime/runtime.h"

using namespace qelvarn;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

struct Figures {
  double median_ms = 0, p95_ms = 0, max_ms = 0;
  int failures = 0;
};

Figures time_pings(ApiClient& api, int rounds) {
  std::vector<double> ms;
  Figures f;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    bool up = rt::block_on(api.ping());
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!up) ++f.failures;
  }
  std::sort(ms.begin(), ms.end());
  f.median_ms = ms[ms.size() / 2];
  f.p95_ms = ms[ms.size() * 95 / 100];
  f.max_ms = ms.back();
  return f;
}

void print(const char* label, const Figures& f, std::size_t threads) {
  std::printf("%-28s ping median %7.3f ms  p95 %7.3f ms  max %7.3f ms  failures %d  threads %zu\n", label,
              f.median_ms, f.p95_ms, f.max_ms, f.failures, threads);
}

}  // namespace

int main() {
  constexpr int kRounds = 200;
  constexpr int kStalled = 64;
  testing::HttpDouble server;
  server.script("GET", "/healthz", testing::Reply::empty(200), testing::kAlways);
  server.script("GET", "/stall", testing::Reply::stalled(200, std::string(4096, 'x')), testing::kAlways);
  auto api = ApiClient::create(server.base_url()).value();
  rt::block_on(api->ping());  // warm up: runtime, I/O thread, connection

  Figures alone = time_pings(*api, kRounds);
  std::size_t threads_idle = thread_count();

  std::atomic<int> ended{0};
  std::size_t seen = server.request_count();
  for (int i = 0; i < kStalled; ++i) {
    rt::spawn([](std::shared_ptr<ApiClient> api, std::string url, std::atomic<int>* ended) -> rt::Task<void> {
      auto res = co_await api->http_client().send(net::Request(net::Method::Get, std::move(url)));
      (void)res;
      ++*ended;
    }(api, server.base_url() + "/stall", &ended));
  }
  if (!server.wait_for_request_count(seen + kStalled, 10s)) {
    std::fprintf(stderr, "the stalled transfers did not all reach the server\n");
    return 1;
  }
  std::size_t threads_stalled = thread_count();
  Figures busy = time_pings(*api, kRounds);

  std::printf("HTTP client: %d pings each, 127.0.0.1\n", kRounds);
  print("ping alone (reference)", alone, threads_idle);
  print("ping with 64 stalled", busy, threads_stalled);
  std::printf("median ratio %.2f; threads %zu -> %zu (%+ld)\n", busy.median_ms / alone.median_ms, threads_idle,
              threads_stalled, static_cast<long>(threads_stalled) - static_cast<long>(threads_idle));
  server.stop();
  for (int i = 0; i < 200 && ended.load() < kStalled; ++i) std::this_thread::sleep_for(20ms);
  return 0;
}

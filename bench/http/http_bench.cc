// Ping answer time with and without 64 stalled transfers in flight, and the
// threads of the process (/proc/self/task) in both states; then the ping
// answer time while a client download's disk writer is held back (a disk
// that does not answer), with the most bytes that waited for the writer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "game/client_download.h"
#include "net/http.h"
#include "orchestrator/api_client.h"
#include "orchestrator/http_double.h"
#include "runtime/runtime.h"
#include "test_support.h"

using namespace qelvarn;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Each entry of /proc/self/task is one thread of this process, so the count is the process's
// thread count on Linux.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

struct Figures {
  double median_ms = 0, p95_ms = 0, max_ms = 0;
  int failures = 0;
};

// Runs the pings one after another, blocking on each, and failed pings still add their time. The
// percentiles index the sorted times: with 200 rounds the median is element 100, p95 is element
// 190 and max is the last element.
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

// The label is left-aligned in 28 columns so the rows line up.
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
  // A baseline, so the wait below counts only the 64 new stall requests.
  std::size_t seen = server.request_count();
  for (int i = 0; i < kStalled; ++i) {
    // A captureless coroutine lambda: its parameters are copied into the coroutine frame, so the
    // client, URL and counter pointer stay valid after the lambda temporary is destroyed at the
    // end of the statement. Captures would dangle.
    rt::spawn([](std::shared_ptr<ApiClient> api, std::string url, std::atomic<int>* ended) -> rt::Task<void> {
      auto res = co_await api->http_client().send(net::Request(net::Method::Get, std::move(url)));
      (void)res;
      ++*ended;
    }(api, server.base_url() + "/stall", &ended));
  }
  // Waits up to 10 s until all 64 stalled requests have reached the server, so the pings below run
  // with every transfer in flight.
  if (!server.wait_for_request_count(seen + kStalled, 10s)) {
    std::fprintf(stderr, "the stalled transfers did not all reach the server\n");
    return 1;
  }
  std::size_t threads_stalled = thread_count();
  Figures busy = time_pings(*api, kRounds);

  std::printf("HTTP client: %d pings each, 127.0.0.1\n", kRounds);
  print("ping alone (reference)", alone, threads_idle);
  print("ping with 64 stalled", busy, threads_stalled);
  // Prints the signed difference with an explicit sign; going from 6 threads to 7 prints (+1).
  std::printf("median ratio %.2f; threads %zu -> %zu (%+ld)\n", busy.median_ms / alone.median_ms, threads_idle,
              threads_stalled, static_cast<long>(threads_stalled) - static_cast<long>(threads_idle));
  server.stop();
  // Gives the stalled tasks up to 200 × 20 ms = 4 s to end after the server stops.
  for (int i = 0; i < 200 && ended.load() < kStalled; ++i) std::this_thread::sleep_for(20ms);

  // A 256 MiB client download whose writer waits before its first write.
  testing::HttpDouble files;
  files.script("GET", "/healthz", testing::Reply::empty(200), testing::kAlways);
  // 256u << 20 is 268,435,456 bytes of the letter c.
  files.serve_bytes("/client.rar", std::string(256u << 20, 'c'));
  auto api2 = ApiClient::create(files.base_url()).value();
  rt::block_on(api2->ping());
  Figures before = time_pings(*api2, kRounds);

  // A handshake between the writer and main: the writer sets held when it first blocks, and main
  // sets open to let it go on.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, open = false;
  };
  auto gate = std::make_shared<Gate>();
  auto peak = std::make_shared<std::atomic<std::uint64_t>>(0);
  DownloadWriting writing;
  // Runs before each write. It tells main the writer is held, then waits until open is set. Once
  // open is true the wait returns at once, so later writes pass through.
  writing.before_write = [gate] {
    std::unique_lock lk(gate->mu);
    gate->held = true;
    gate->cv.notify_all();
    gate->cv.wait(lk, [&] { return gate->open; });
  };
  // Keeps the largest queued byte count seen. When compare_exchange_weak fails it reloads seen,
  // and the loop ends once the stored value is at least q or the swap succeeds.
  writing.on_queued = [peak](std::uint64_t q) {
    std::uint64_t seen = peak->load();
    while (q > seen && !peak->compare_exchange_weak(seen, q)) {
    }
  };
  // Read here because writing is moved into the download below.
  const std::uint64_t queue_limit = writing.queue_limit;
  testing::TempDir dir;
  std::promise<bool> finished;
  // Captureless for the same reason as the stall tasks. The promise pointer refers to main's
  // local, which lives until the future below is read.
  auto download = [](std::string url, std::filesystem::path users, DownloadWriting writing,
                     std::promise<bool>* done) -> rt::Task<void> {
    class Quiet : public EventSink {
     public:
      void emit(std::string_view, std::string) override {}
    };
    ClientRoots roots{users / "wotlk", users, users / "config"};
    auto r = co_await download_wow_client(download_sources(DEFAULT_CLIENT_URL_WOTLK, std::move(url)), roots, users,
                                          std::make_shared<Quiet>(), "tbc", std::move(writing));
    done->set_value(r.ok());
  };
  rt::spawn(download(files.base_url() + "/client.rar", dir / "users", std::move(writing), &finished));
  {
    std::unique_lock lk(gate->mu);
    // Waits up to 10 s for the writer to block at its first write.
    if (!gate->cv.wait_for(lk, 10s, [&] { return gate->held; })) {
      std::fprintf(stderr, "the download's writer was never reached\n");
      return 1;
    }
  }
  std::this_thread::sleep_for(500ms);  // the queue fills up and the transfer pauses
  Figures held = time_pings(*api2, kRounds);
  // Read while the writer is still held, before the release lets the queue drain.
  const std::uint64_t peak_held = peak->load();
  {
    std::lock_guard lk(gate->mu);
    gate->open = true;
    gate->cv.notify_all();
  }
  auto t0 = Clock::now();
  // Blocks until the download task sets the promise, so secs covers only the time after release.
  bool ok = finished.get_future().get();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();

  std::printf("\nClient download with its writer held back (256 MiB, queue limit %.0f MiB)\n",
              static_cast<double>(queue_limit) / 1048576.0);
  print("ping, no download", before, thread_count());
  print("ping, writer held back", held, thread_count());
  std::printf("bytes waiting for the writer at most: %.2f MiB; download %s %.2f s after release\n",
              static_cast<double>(peak_held) / 1048576.0, ok ? "finished" : "FAILED", secs);
  return 0;
}

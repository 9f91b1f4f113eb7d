// The client download against the test double with its disk writer held
// back: the HTTP stack's other requests go on, the bytes waiting for the
// writer stay within the queue's limit, and every progress event counts
// bytes already in the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "game/client_download.h"
#include "orchestrator/api_client.h"
#include "orchestrator/http_double.h"
#include "runtime/runtime.h"
#include "test_support.h"

namespace qelvarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far longer than an answer that does not wait for the writer takes.
constexpr auto kNoWait = 10s;

// Holds the writer before its first write until opened.
class Gate {
 public:
  void wait() {
    std::unique_lock lk(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lk, [this] { return open_; });
  }
  void open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait_until_held(std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [this] { return waiting_ > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

// Checks at each progress event that the file already holds the bytes the
// event counts.
class DiskCheckingSink : public EventSink {
 public:
  explicit DiskCheckingSink(fs::path archive) : archive_(std::move(archive)) {}
  void emit(std::string_view, std::string payload) override {
    auto p = nlohmann::json::parse(payload);
    std::lock_guard lk(mu_);
    if (p["state"] == "downloading") {
      struct stat st {};
      std::uint64_t on_disk = ::stat(archive_.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
      if (p["bytes_done"].get<std::uint64_t>() > on_disk) ++ahead_of_disk_;
      std::uint64_t done = p["bytes_done"];
      if (done < last_done_) ++backwards_;
      last_done_ = done;
    }
    states_.push_back(p["state"]);
    payloads_.push_back(std::move(p));
  }
  std::vector<nlohmann::json> payloads() const {
    std::lock_guard lk(mu_);
    return payloads_;
  }
  int ahead_of_disk() const {
    std::lock_guard lk(mu_);
    return ahead_of_disk_;
  }
  int backwards() const {
    std::lock_guard lk(mu_);
    return backwards_;
  }

 private:
  fs::path archive_;
  mutable std::mutex mu_;
  std::vector<std::string> states_;
  std::vector<nlohmann::json> payloads_;
  std::uint64_t last_done_ = 0;
  int ahead_of_disk_ = 0, backwards_ = 0;
};

TEST(ClientDownloadWriter, AHeldBackWriterDelaysNoOtherRequestAndHoldsBoundedMemory) {
  testing::TempDir dir;
  testing::HttpDouble server;
  std::string body(48u << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  server.serve_bytes("/client.rar", body);
  server.script("GET", "/healthz", testing::Reply::empty(200), testing::kAlways);
  auto api = ApiClient::create(server.base_url()).value();

  const fs::path users = dir / "users";
  const fs::path archive = users / "wow-tbc-client.rar";
  auto sink = std::make_shared<DiskCheckingSink>(archive);
  auto gate = std::make_shared<Gate>();
  auto peak = std::make_shared<std::atomic<std::uint64_t>>(0);
  constexpr std::uint64_t kQueueLimit = 1u << 20;
  DownloadWriting writing;
  writing.queue_limit = kQueueLimit;
  writing.before_write = [gate] { gate->wait(); };
  writing.on_queued = [peak](std::uint64_t queued) {
    std::uint64_t seen = peak->load();
    while (queued > seen && !peak->compare_exchange_weak(seen, queued)) {
    }
  };

  auto done = std::make_shared<std::promise<Result<Unit, std::string>>>();
  auto finished = done->get_future();
  ClientRoots roots{users / "wotlk", users, users / "config"};
  rt::spawn([](auto sources, ClientRoots roots, fs::path users, std::shared_ptr<EventSink> sink,
               DownloadWriting writing, auto done) -> rt::Task<void> {
    auto r = co_await download_wow_client(std::move(sources), std::move(roots), std::move(users), std::move(sink),
                                          "tbc", std::move(writing));
    done->set_value(std::move(r));
  }(download_sources(DEFAULT_CLIENT_URL_WOTLK, server.base_url() + "/client.rar"), roots, users, sink,
             std::move(writing), done));

  // The writer is held at its first write; the queue fills up to its limit
  // and the transfer pauses there.
  ASSERT_TRUE(gate->wait_until_held(kNoWait));
  ASSERT_TRUE(testing::wait_for([&] { return peak->load() + 256 * 1024 > kQueueLimit; }, kNoWait));
  std::this_thread::sleep_for(200ms);  // time enough to overfill the queue if nothing held it

  // Meanwhile the orchestrator answers as usual, through the same I/O thread.
  for (int i = 0; i < 3; ++i) {
    auto ping = std::async(std::launch::async, [&] { return rt::block_on(api->ping()); });
    ASSERT_EQ(ping.wait_for(kNoWait), std::future_status::ready) << "a ping waited for the download's writer";
    EXPECT_TRUE(ping.get());
  }
  EXPECT_LE(peak->load(), kQueueLimit);
  EXPECT_EQ(finished.wait_for(0s), std::future_status::timeout);
  // Nothing is written yet, so no progress is reported beyond the first event.
  EXPECT_EQ(sink->payloads().size(), 1u);

  gate->open();
  ASSERT_EQ(finished.wait_for(60s), std::future_status::ready);
  auto result = finished.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(testing::read_file(archive), body);
  EXPECT_LE(peak->load(), kQueueLimit);
  EXPECT_EQ(sink->ahead_of_disk(), 0);
  EXPECT_EQ(sink->backwards(), 0);
  auto events = sink->payloads();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 2]["bytes_done"], body.size());
  EXPECT_EQ(events.back()["state"], "rar_manual");
  EXPECT_EQ(events.back()["bytes_done"], body.size());
}

}  // namespace
}  // namespace qelvarn

// File work run between launches (the removal of a preset's snapshot) and
// the launches themselves never overlap.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "game/wow_launcher.h"
#include "test_support.h"

namespace qelvarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::atomic<bool> in_launch{false};
std::atomic<bool> in_job{false};

// A spawner that stays inside the launch for a while and notes whether the
// file work was running meanwhile.
class SlowSpawner : public ProcessSpawner {
 public:
  rt::Task<AppStatus> spawn_game(fs::path, fs::path) override {
    in_launch = true;
    if (in_job) overlapped = true;
    co_await rt::sleep_for(150ms);
    in_launch = false;
    ++launched;
    co_return Unit{};
  }
  std::atomic<bool> overlapped{false};
  std::atomic<int> launched{0};
};

rt::Task<void> launch_one(ClientRoots roots, SlowSpawner* spawner) {
  LaunchRequest req;
  req.expansion = model::Expansion::Wotlk;
  req.auth_host = "127.0.0.1";
  req.auth_port = 3724;
  req.account_name = "hero";
  auto task = launch_wow_with(std::move(roots), *spawner, std::move(req));
  auto r = co_await std::move(task);
  EXPECT_TRUE(r.ok());
}

TEST(LaunchGate, FileWorkWaitsForTheRunningLaunchAndHoldsTheNextOneBack) {
  testing::TempDir dir;
  testing::write_file(dir / "wotlk" / "Wow.exe", "MZ");
  fs::create_directories(dir / "wotlk" / "Data" / "enUS");
  ClientRoots roots{dir / "wotlk", dir / "users", dir / "config"};
  SlowSpawner spawner;
  std::atomic<bool> job_saw_launch{false};
  std::atomic<bool> job_done{false};

  rt::spawn(launch_one(roots, &spawner));
  ASSERT_TRUE(testing::wait_for([] { return in_launch.load(); }));
  std::function<void()> job = [&] {
    in_job = true;
    if (in_launch) job_saw_launch = true;
    std::this_thread::sleep_for(100ms);
    in_job = false;
  };
  rt::spawn([](std::function<void()> j, std::atomic<bool>* done) -> rt::Task<void> {
    co_await run_between_launches(std::move(j));
    *done = true;
  }(job, &job_done));
  std::this_thread::sleep_for(20ms);  // the job is queued behind the launch
  rt::spawn(launch_one(roots, &spawner));

  ASSERT_TRUE(testing::wait_for([&] { return spawner.launched == 2 && job_done; }));
  EXPECT_FALSE(job_saw_launch);
  EXPECT_FALSE(spawner.overlapped);
}

}  // namespace
}  // namespace qelvarn

// Rotations started at once (two program instances, or the program and a
// preset deletion) are serialised by the lock file in the config folder, so
// they never cross each other's snapshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "game/wtf_snapshot.h"
#include "json/uuid.h"
#include "test_support.h"

namespace qelvarn {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using testing::tree;

TEST(WtfSnapshotLock, RotationsAtOnceNeverCrossSnapshots) {
  TempDir dir;
  const WtfSnapshotContext ctx{dir / "config", dir / "client", "PLAYER", "AzerothCore", "player"};
  const model::Uuid p1 = *json::parse_uuid("11111111-1111-4111-8111-111111111111");
  const model::Uuid p2 = *json::parse_uuid("22222222-2222-4222-8222-222222222222");
  const model::Uuid p3 = *json::parse_uuid("33333333-3333-4333-8333-333333333333");
  for (int i = 0; i < 8; ++i) {
    write_file(preset_snapshot_dir(ctx, p1) / "Interface" / ("p1-" + std::to_string(i) + ".lua"), "P1");
    write_file(preset_snapshot_dir(ctx, p2) / "Interface" / ("p2-" + std::to_string(i) + ".lua"), "P2");
  }
  const auto p1_tree = tree(preset_snapshot_dir(ctx, p1));
  const auto p2_tree = tree(preset_snapshot_dir(ctx, p2));

  constexpr int kRounds = 60;
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex mu;
  auto run = [&](const model::Uuid& id) {
    for (int i = 0; i < kRounds; ++i) {
      auto r = rotate_wtf_snapshot(ctx, id);
      if (!r.ok() && failures++ == 0) {
        std::lock_guard lk(mu);
        first_failure = r.error().display();
      }
    }
  };
  // A third thread keeps creating and deleting another preset's snapshot.
  auto churn = [&] {
    for (int i = 0; i < kRounds; ++i) {
      write_file(preset_snapshot_dir(ctx, p3) / "x.wtf", "P3");
      if (!delete_wtf_snapshot(ctx, p3).ok()) ++failures;
    }
  };
  std::thread a(run, p1), b(run, p2), c(churn);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failures.load(), 0) << first_failure;
  EXPECT_EQ(tree(preset_snapshot_dir(ctx, p1)), p1_tree);
  EXPECT_EQ(tree(preset_snapshot_dir(ctx, p2)), p2_tree);
  // The folder in place is the marked preset's, whole.
  auto marker = read_active_preset(active_preset_path(ctx.config_dir));
  ASSERT_TRUE(marker.ok() && *marker);
  EXPECT_EQ(tree(character_wtf_dir(ctx)), (*marker)->preset_id == p1 ? p1_tree : p2_tree);
}

}  // namespace
}  // namespace qelvarn

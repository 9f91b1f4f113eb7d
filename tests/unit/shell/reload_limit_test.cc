#include "shell/reload_limit.h"

#include <gtest/gtest.h>

namespace qelvarn {
namespace {

using namespace std::chrono_literals;

TEST(ReloadLimit, AFewReloadsThenNoneUntilTheOldOnesAge) {
  ReloadLimit limit(3, 30s);
  const auto t0 = ReloadLimit::Clock::time_point{} + 1h;
  EXPECT_TRUE(limit.allow(t0));
  EXPECT_TRUE(limit.allow(t0 + 1s));
  EXPECT_TRUE(limit.allow(t0 + 2s));
  // The process keeps dying at once: left alone.
  EXPECT_FALSE(limit.allow(t0 + 3s));
  EXPECT_FALSE(limit.allow(t0 + 29s));
  // Refusals are not counted: once the first reload is 30 s old, one more,
  // and the next when the second one is.
  EXPECT_TRUE(limit.allow(t0 + 30s));
  EXPECT_FALSE(limit.allow(t0 + 30s));
  EXPECT_TRUE(limit.allow(t0 + 31s));
  EXPECT_FALSE(limit.allow(t0 + 31s));
  // Long after, the full allowance again.
  EXPECT_TRUE(limit.allow(t0 + 10min));
  EXPECT_TRUE(limit.allow(t0 + 10min));
  EXPECT_TRUE(limit.allow(t0 + 10min));
  EXPECT_FALSE(limit.allow(t0 + 10min));
}

TEST(ReloadLimit, CrashesSpreadOutAreAlwaysReloaded) {
  ReloadLimit limit(3, 30s);
  auto t = ReloadLimit::Clock::time_point{};
  for (int i = 0; i < 100; ++i, t += 11s) EXPECT_TRUE(limit.allow(t)) << i;
}

}  // namespace
}  // namespace qelvarn

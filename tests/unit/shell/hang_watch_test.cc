#include "shell/hang_watch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qelvarn {
namespace {

using namespace std::chrono_literals;

// Reports (seconds after a start) and resets ("new document"), with the
// reports after which the page is to be reloaded.
struct Case {
  const char* name;
  std::vector<double> events;  // a report at that second; a negative value: a reset there
  std::vector<size_t> reloads;  // indexes of the reports that reload
};

TEST(HangWatch, ReloadsOnlyAfterReportsThatGoOnWithoutABreak) {
  const Case cases[] = {
      {"one report", {0}, {}},
      {"a few reports of a busy moment", {0, 5, 10, 15}, {}},
      {"reports every 5 s for 30 s", {0, 5, 10, 15, 20, 25, 30}, {6}},
      {"reports every 2 s: the 30th second reloads", {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32}, {15}},
      {"reports at the largest gap still count", {0, 15, 30}, {2}},
      {"a longer break starts a new run", {0, 5, 10, 15, 20, 25, 40.5, 45, 50, 55, 60, 65, 70, 75}, {13}},
      {"a new document starts a new run", {0, 5, 10, 15, 20, 25, -26, 30, 35, 40, 45, 50, 55}, {}},
      {"after a reload a whole new run is needed", {0, 10, 20, 30, 35, 45, 55, 65}, {3, 7}},
      {"reports spread apart never reload", {0, 16, 32, 48, 64, 80, 96}, {}},
  };
  for (const Case& c : cases) {
    HangWatch watch;
    const auto t0 = HangWatch::Clock::time_point{} + 1h;
    std::vector<size_t> reloads;
    for (size_t i = 0; i < c.events.size(); ++i) {
      double s = c.events[i];
      if (s < 0) {
        watch.reset();
        continue;
      }
      auto at = t0 + std::chrono::duration_cast<HangWatch::Clock::duration>(std::chrono::duration<double>(s));
      if (watch.report(at)) reloads.push_back(i);
    }
    EXPECT_EQ(reloads, c.reloads) << c.name;
  }
}

TEST(HangWatch, TheTimeOfTheRunIsKept) {
  HangWatch watch(30s, 15s);
  const auto t0 = HangWatch::Clock::time_point{} + 1h;
  EXPECT_EQ(watch.lasted(), 0s);
  EXPECT_FALSE(watch.report(t0));
  EXPECT_FALSE(watch.report(t0 + 12s));
  EXPECT_EQ(watch.lasted(), 12s);
  EXPECT_FALSE(watch.report(t0 + 24s));
  EXPECT_TRUE(watch.report(t0 + 30s));
  EXPECT_EQ(watch.lasted(), 30s);
  watch.reset();
  EXPECT_FALSE(watch.report(t0 + 31s));
  EXPECT_EQ(watch.lasted(), 0s);
}

}  // namespace
}  // namespace qelvarn

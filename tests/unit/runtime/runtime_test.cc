#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/error.h"

namespace qelvarn::rt {
namespace {

// Result has no default value; the runtime must still carry it through.
Task<AppResult<int>> off_the_runtime(bool fail) {
  auto main_thread = std::this_thread::get_id();
  // Named, as the runtime asks: a capturing lambda written as a temporary
  // inside co_await may be destroyed twice.
  auto job = [fail, main_thread]() -> AppResult<int> {
    if (std::this_thread::get_id() == main_thread) return Err(AppError::api("ran on the caller's thread"));
    if (fail) return Err(AppError::wow_launcher("boom"));
    return 42;
  };
  co_return co_await run_blocking(std::move(job));
}

TEST(Runtime, CarriesResultsWithoutDefaultValue) {
  auto ok = block_on(off_the_runtime(false));
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  EXPECT_EQ(*ok, 42);
  auto failed = block_on(off_the_runtime(true));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "wow launcher error: boom");
}

Task<void> touch_off_the_runtime(int& touched) {
  co_await sleep_for(std::chrono::milliseconds(1));
  auto job = [&touched] { ++touched; };
  co_await run_blocking(std::move(job));
}

TEST(Runtime, VoidTasksAndSleeps) {
  int touched = 0;
  block_on(touch_off_the_runtime(touched));
  EXPECT_EQ(touched, 1);
}

}  // namespace
}  // namespace qelvarn::rt

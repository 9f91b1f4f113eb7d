/*
 * Tests file metadata helpers. The first converts Windows file times to Unix seconds and is
 * checked at its edges. The others work on real files: last_write_seconds, and file_id, which two
 * names of one file share. last_write_seconds returns a result whose error means the file could
 * not be read, with an optional inside for the time itself.
 */
#include "platform/file_info.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"

namespace qelvarn::platform {
namespace {

namespace fs = std::filesystem;

// Windows file times: 100-nanosecond ticks since 1601, truncated to whole
// seconds since 1970; anything before 1970 has no value.
TEST(FileInfo, WindowsFileTimesAsUnixSeconds) {
  // The tick count at which Unix time is zero. Each expected value is (ticks - kEpoch) / 10000000,
  // rounded down, so 9999999 ticks past it still give 0.
  constexpr std::uint64_t kEpoch = 116444736000000000ULL;
  struct Case {
    std::uint64_t ticks;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {
      {0, std::nullopt},
      {kEpoch - 1, std::nullopt},
      {kEpoch, 0},
      {kEpoch + 9999999, 0},
      {kEpoch + 10000000, 1},
      {kEpoch + 17000000000ULL * 10000000ULL + 5, 17000000000LL},
      {UINT64_MAX, static_cast<std::int64_t>((UINT64_MAX - kEpoch) / 10000000ULL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(unix_seconds_from_file_time(c.ticks), c.seconds);
  }
}

TEST(FileInfo, LastWriteTimeAndIdentityOfRealFiles) {
  testing::TempDir dir;
  const fs::path file = dir / "f";
  std::ofstream(file) << "x";
  // A year back, so the check cannot pass merely because the file was just written.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  fs::last_write_time(file, when);
  auto got = last_write_seconds(file);
  ASSERT_TRUE(got.ok()) << got.error().display();
  ASSERT_TRUE(got->has_value());
  const auto expected = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(when).time_since_epoch()).count();
  EXPECT_EQ(**got, expected);

  // A missing file fails the outer result instead of giving an empty time.
  EXPECT_FALSE(last_write_seconds(dir / "missing").ok());

  // One file, two names: one identity; another file: another one.
  std::error_code ec;
  fs::create_hard_link(file, dir / "g", ec);
  std::ofstream(dir / "h") << "y";
  ASSERT_TRUE(file_id(file).has_value());
  // Hard links cannot be made everywhere, so the shared-identity check runs only when making one
  // succeeded.
  if (!ec) EXPECT_EQ(file_id(file), file_id(dir / "g"));
  EXPECT_NE(file_id(file), file_id(dir / "h"));
  EXPECT_FALSE(file_id(dir / "missing").has_value());
}

}  // namespace
}  // namespace qelvarn::platform

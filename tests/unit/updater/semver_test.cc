/*
 * Checks that `SemVer::parse` accepts well-formed version texts and reproduces them through
 * `to_string`, that it rejects malformed or overflowing texts, and that `<` and `compare` order
 * versions by precedence and ignore build metadata.
 */
#include "updater/semver.h"

#include <gtest/gtest.h>

namespace qelvarn::updater {
namespace {

TEST(SemVer, ParsesValidAndRejectsInvalidTexts) {
  for (const char* good : {"0.1.4", "0.2.0", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                           "1.0.0-x.7.z.92", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0-x-y"}) {
    auto v = SemVer::parse(good);
    ASSERT_TRUE(v) << good;
    // Round trip: the printed form must equal the input text exactly, including the pre-release
    // and build parts.
    EXPECT_EQ(v->to_string(), good);
  }
  // Rejects leading zeros in numbers and numeric pre-release parts, empty identifiers, surrounding
  // blanks, prefixes, extra or missing parts, and a major number too large to store.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3", "1.2.03",
                          "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3+a..b", "1.2.x", "-1.2.3",
                          "1.2.3-a_b", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
}

TEST(SemVer, OrdersByPrecedence) {
  // Each version is lower than the next.
  const char* ascending[] = {"0.1.3",         "0.1.4-alpha",  "0.1.4-alpha.1", "0.1.4-alpha.beta", "0.1.4-beta",
                             "0.1.4-beta.2",  "0.1.4-beta.11", "0.1.4-rc.1",    "0.1.4",           "0.1.5",
                             "0.1.10",        "0.2.0",        "1.0.0",         "2.0.0",           "10.0.0"};
  // Compares only neighbours. It shows, for example, that "beta.2" comes before "beta.11" by
  // number, that a pre-release comes before its release, and that "alpha.1" comes before
  // "alpha.beta".
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = *SemVer::parse(ascending[i]);
    auto b = *SemVer::parse(ascending[i + 1]);
    EXPECT_TRUE(a < b) << ascending[i] << " < " << ascending[i + 1];
    // Checks the reverse too, so equal or unordered values cannot pass.
    EXPECT_FALSE(b < a) << ascending[i + 1] << " < " << ascending[i];
  }
  // Build metadata plays no part.
  EXPECT_EQ(compare(*SemVer::parse("0.1.4+a"), *SemVer::parse("0.1.4+b")), std::strong_ordering::equal);
  EXPECT_EQ(compare(*SemVer::parse("0.1.4"), *SemVer::parse("0.1.4")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace qelvarn::updater

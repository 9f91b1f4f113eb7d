#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/lib.h"

namespace qelvarn {
namespace {

TEST(ShellOpen, AcceptsTheAddressesOfTheAllowedSchemes) {
  struct Case {
    std::string address;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.org/page?x=1", true},
      {"http://a.b", true},
      {"mailto:raid@example.org", true},
      {"tel:0123456789", true},
      {"https://_x", true},
      {"https://x", false},          // a word character, then nothing
      {"https://", false},
      {"https://-x.org", false},     // the first character after the prefix is no word character
      {"https://\xc3\xa9t\xc3\xa9.fr", false},
      {"https://a\n", false},
      {"https://a\rb", false},
      {std::string("https://a\0", 10), true},
      {"HTTPS://example.org", false},
      {"ftp://example.org", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {" https://example.org", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_open_allowed(c.address), c.allowed) << c.address;
}

// The check keeps exactly the set of the pattern it replaces: every short
// address over an alphabet that reaches each of its branches gets the same
// answer from both.
TEST(ShellOpen, AgreesWithThePatternItReplaces) {
  const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  const std::vector<std::string> prefixes = {"", "mailto:", "mailto", "tel:", "http://", "https://", "https:/",
                                             "http:", "tel::"};
  const std::string alphabet = std::string("a_9:/.-\n\r \x80", 11) + std::string(1, '\0');
  for (const auto& prefix : prefixes) {
    std::vector<std::string> tails = {""};
    for (int len = 0; len < 3; ++len) {
      std::vector<std::string> longer;
      for (const auto& t : tails)
        for (char c : alphabet) longer.push_back(t + c);
      for (const auto& t : longer) {
        std::string address = prefix + t;
        ASSERT_EQ(shell_open_allowed(address), std::regex_search(address, pattern)) << address;
      }
      tails = std::move(longer);
    }
  }
}

TEST(ShellOpen, VeryLongAddressesAreAnsweredWithoutRecursion) {
  // The pattern's matcher recursed once per character and overflowed the
  // stack on addresses this long.
  EXPECT_TRUE(shell_open_allowed("https://" + std::string(1'000'000, 'a')));
  EXPECT_FALSE(shell_open_allowed("mailto:" + std::string(1'000'000, '-')));
}

}  // namespace
}  // namespace qelvarn

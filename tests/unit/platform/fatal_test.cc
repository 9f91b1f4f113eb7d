#include <cstdio>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/own_process.h"

namespace qelvarn {
namespace {

// fatal(): the message on standard error, then the notice a program whose
// standard error nobody sees has set (the windowed program's message box),
// then exit status 101.
TEST(Fatal, WritesTheMessageTellsThePlayerAndEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_fatal_notice([](std::string_view m) {
          std::fprintf(stderr, "notice: %.*s\n", static_cast<int>(m.size()), m.data());
          std::fflush(stderr);
        });
        fatal("the setup hook failed");
      },
      ::testing::ExitedWithCode(101), "the setup hook failed\nnotice: the setup hook failed");
}

}  // namespace
}  // namespace qelvarn

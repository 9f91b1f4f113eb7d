#include "shell/runtime_text.h"

#include <gtest/gtest.h>

namespace qelvarn::runtime_text {
namespace {

constexpr std::string_view kMinimum = "110.0.1587.40";

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Windows 7, 8 and 8.1 receive runtimes up to 109 only: there the player is
// told the system is too old, whatever runtime is installed; from Windows 10
// on (and when the version could not be read) what to do with the runtime.
TEST(RuntimeText, ChosenFromTheSystemsVersion) {
  enum class Says { windows_10, install, update };
  struct Case {
    const char* what;
    WindowsVersion system;
    std::string_view installed;
    Says says;
  } cases[] = {
      {"Windows 7, runtime 109", {6, 1}, "109.0.1518.78", Says::windows_10},
      {"Windows 7, no runtime", {6, 1}, "", Says::windows_10},
      {"Windows 8, runtime 109", {6, 2}, "109.0.1518.78", Says::windows_10},
      {"Windows 8.1, runtime 109", {6, 3}, "109.0.1518.78", Says::windows_10},
      {"Windows 8.1, no runtime", {6, 3}, "", Says::windows_10},
      {"Windows Vista, no runtime", {6, 0}, "", Says::windows_10},
      {"Windows 10, runtime 109", {10, 0}, "109.0.1518.78", Says::update},
      {"Windows 10, runtime 110 before the minimum", {10, 0}, "110.0.1587.39", Says::update},
      {"Windows 10 or 11, no runtime", {10, 0}, "", Says::install},
      {"a later Windows, runtime 86", {11, 0}, "86.0.622.38", Says::update},
      {"unknown version, runtime 109", {0, 0}, "109.0.1518.78", Says::update},
      {"unknown version, no runtime", {0, 0}, "", Says::install},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = unusable_runtime(c.system, c.installed, kMinimum);
    EXPECT_EQ(text.rfind(kCannotStart, 0), 0u) << text;
    EXPECT_EQ(has(text, "Qelvarn demande Windows 10 ou une version plus récente."), c.says == Says::windows_10) << text;
    EXPECT_EQ(has(text, kInstallRuntime), c.says == Says::install) << text;
    EXPECT_EQ(has(text, "Mettez à jour le runtime"), c.says == Says::update) << text;
    if (c.says == Says::update) {
      EXPECT_TRUE(has(text, "(version " + std::string(c.installed) + ") est trop ancien")) << text;
    }
    if (c.says != Says::install) {
      EXPECT_TRUE(has(text, kMinimum)) << text;
    }
  }
}

}  // namespace
}  // namespace qelvarn::runtime_text

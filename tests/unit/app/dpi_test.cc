/*
 * Checks DPI compensation from end to end. compute_zoom divides the target scale by the monitor's
 * OS scale and bounds the result. load_settings takes the target from the environment or falls
 * back to a default. apply_dpi_compensation reads the window's current monitor, sets the webview
 * zoom, and logs either the values it applied or a warning. FakeWindow returns a chosen monitor
 * result and records or refuses set_zoom, and LogCapture gathers the records whose messages and
 * fields the tests compare.
 */
#include "app/dpi.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/settings.h"
#include "test_support.h"

namespace qelvarn {
namespace {

using testing::LogCapture;

// The target scale as start-up reads it from QELVARN_TARGET_SCALE.
double target_from(std::optional<std::string> value) {
  // The lookup answers only the target-scale variable and reports every other name as unset, so
  // all other settings keep their defaults.
  return load_settings([&](const char* name) -> std::optional<std::string> {
           if (std::string_view(name) == dpi::TARGET_SCALE_ENV) return value;
           return std::nullopt;
         }).target_scale;
}

// Zoom is 1.55 divided by the OS scale, kept within 0.5 to 3.0: 1.55 / 3.5 ≈ 0.44 rises to 0.5 and
// 1.55 / 0.5 = 3.1 falls to 3.0, while a zero, negative, NaN or infinite scale gives 1.0 instead.
TEST(Dpi, ZoomForDisplayScalesAtTheDefaultTarget) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double os_scale;
    double zoom;
  } cases[] = {
      {1.0, 1.55}, {1.25, 1.24}, {1.5, 1.0333333333333334}, {2.0, 0.775}, {3.0, 0.5166666666666667},
      {3.5, 0.5},  {0.5, 3.0},   {0.0, 1.0},                {-1.0, 1.0},  {nan, 1.0},
      {inf, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(dpi::compute_zoom(Settings().target_scale, c.os_scale), c.zoom) << "os scale " << c.os_scale;
  }
}

// Only a whole string that reads as a finite decimal above zero is taken; surrounding spaces,
// zero, negatives, words, hexadecimal, infinity and NaN all fall back to the 1.55 default.
TEST(Dpi, TargetScaleFromTheSetting) {
  struct Case {
    std::optional<std::string> value;
    double target;
  } cases[] = {
      {std::nullopt, 1.55}, {"2", 2.0},   {"10", 10.0}, {"0.1", 0.1}, {"+1.5", 1.5}, {"1e0", 1.0},
      {"0", 1.55},          {"-1", 1.55}, {"abc", 1.55}, {"", 1.55},  {" 1.5", 1.55}, {"1.5 ", 1.55},
      {"inf", 1.55},        {"NaN", 1.55}, {"0x2", 1.55},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(target_from(c.value), c.target) << "value " << c.value.value_or("<unset>");
  }
  // The bounds apply to the resulting zoom.
  EXPECT_DOUBLE_EQ(dpi::compute_zoom(target_from("10"), 1.0), 3.0);
  // Not UTF-8: not given.
  EXPECT_DOUBLE_EQ(target_from(std::string("2\xff")), 1.55);
}

// The default monitor reports scale 2.0, so with the 1.55 target an untouched window ends at zoom
// 1.55 / 2.0 = 0.775.
class FakeWindow : public WebviewWindow {
 public:
  std::string label() const override { return "main"; }
  Result<std::optional<Monitor>, std::string> current_monitor() override { return monitor; }
  Status<std::string> set_zoom(double z) override {
    if (zoom_error) return Err(*zoom_error);
    zoom = z;
    return Unit{};
  }
  Result<std::optional<Monitor>, std::string> monitor = std::optional<Monitor>(Monitor{2.0});
  std::optional<std::string> zoom_error;
  std::optional<double> zoom;
};

TEST(Dpi, StartupStepSetsZoomOrLogsWhyNot) {
  {
    LogCapture logs;
    FakeWindow w;
    dpi::apply_dpi_compensation(w, dpi::DEFAULT_TARGET_SCALE);
    ASSERT_TRUE(w.zoom);
    EXPECT_DOUBLE_EQ(*w.zoom, 0.775);
    auto recs = logs.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].message, "DPI compensation applied");
    EXPECT_EQ(recs[0].target, "qelvarn_lib::dpi");
    EXPECT_EQ(testing::log_field(recs[0], "os_scale"), "2.0");
    EXPECT_EQ(testing::log_field(recs[0], "target"), "1.55");
    EXPECT_EQ(testing::log_field(recs[0], "zoom"), "0.775");
  }
  {
    LogCapture logs;
    FakeWindow w;
    // An empty optional is a successful call that found no monitor, unlike the error case below;
    // neither reaches set_zoom.
    w.monitor = std::optional<Monitor>();
    dpi::apply_dpi_compensation(w, dpi::DEFAULT_TARGET_SCALE);
    EXPECT_FALSE(w.zoom);
    EXPECT_TRUE(logs.contains(log::Level::Warn, "no current monitor; DPI compensation skipped (webview at OS scale)"));
  }
  {
    LogCapture logs;
    FakeWindow w;
    w.monitor = Err(std::string("no display"));
    dpi::apply_dpi_compensation(w, dpi::DEFAULT_TARGET_SCALE);
    EXPECT_FALSE(w.zoom);
    ASSERT_TRUE(logs.contains(log::Level::Warn, "current_monitor failed; DPI compensation skipped"));
    EXPECT_EQ(testing::log_field(logs.records()[0], "error"), "no display");
  }
  {
    LogCapture logs;
    FakeWindow w;
    w.zoom_error = "gone";
    dpi::apply_dpi_compensation(w, dpi::DEFAULT_TARGET_SCALE);
    ASSERT_TRUE(logs.contains(log::Level::Warn, "set_zoom failed; webview will render at OS scale"));
    EXPECT_EQ(testing::log_field(logs.records()[0], "error"), "gone");
  }
}

}  // namespace
}  // namespace qelvarn

#include "shell/window_fit.h"

#include <cmath>
#include <limits>
#include <ostream>

#include <gtest/gtest.h>

#include "app/dpi.h"

namespace qelvarn {

std::ostream& operator<<(std::ostream& os, const WindowRect& r) {
  return os << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

namespace {

// The fitting stops lowering the zoom where the compensation stops.
static_assert(MIN_FITTED_ZOOM == dpi::MIN_ZOOM);

constexpr int kWidth = 1440;
constexpr int kHeight = 900;
constexpr double kTarget = dpi::DEFAULT_TARGET_SCALE;

// The page's viewport in CSS pixels: device pixels / (scale x zoom).
double css(int device, double scale, double zoom) { return device / (scale * zoom); }

TEST(WindowFit, PlayersScreens) {
  struct Case {
    const char* what;
    WindowRect area;
    double scale;
    WindowRect window;
    double zoom;
  } cases[] = {
      // Laptop, task bar of 40 px at the bottom: the height decides.
      {"1366x768 at 100 %", {0, 0, 1366, 728}, 1.0, {100, 0, 1165, 728}, 1.55 * 728 / 900},
      {"1366x768 without task bar", {0, 0, 1366, 768}, 1.0, {68, 0, 1229, 768}, 1.55 * 768 / 900},
      {"1920x1080 at 150 %", {0, 0, 1920, 1032}, 1.5, {134, 0, 1651, 1032}, (1.55 / 1.5) * 1032 / 1350},
      {"2560x1440 at 175 %", {0, 0, 2560, 1400}, 1.75, {160, 0, 2240, 1400}, (1.55 / 1.75) * 1400 / 1575},
      {"1920x1080 at 100 % fits", {0, 0, 1920, 1040}, 1.0, {240, 70, 1440, 900}, 1.55},
      {"1600x1000 fits", {0, 0, 1600, 1000}, 1.0, {80, 50, 1440, 900}, 1.55},
      {"exactly the window's size", {0, 0, 1440, 900}, 1.0, {0, 0, 1440, 900}, 1.55},
      {"task bar on the left", {60, 0, 1860, 1080}, 1.0, {270, 90, 1440, 900}, 1.55},
      {"task bar at the top, shrunk", {0, 48, 1366, 720}, 1.0, {107, 48, 1152, 720}, 1.55 * 720 / 900},
      {"second monitor left of the primary", {-1920, 0, 1920, 1040}, 1.0, {-1680, 70, 1440, 900}, 1.55},
      {"second monitor above and left, shrunk", {-1366, -768, 1366, 728}, 1.0, {-1266, -768, 1165, 728},
       1.55 * 728 / 900},
      {"8K monitor", {0, 0, 7680, 4280}, 1.0, {3120, 1690, 1440, 900}, 1.55},
      {"8K monitor at 200 %", {0, 0, 7680, 4280}, 2.0, {2400, 1240, 2880, 1800}, 0.775},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    double zoom = dpi::compute_zoom(kTarget, c.scale);
    WindowFit fit = fit_window(c.area, c.scale, kWidth, kHeight, zoom);
    EXPECT_EQ(fit.window, c.window);
    EXPECT_NEAR(fit.zoom, c.zoom, 1e-9);
    // The page sees the viewport of the unshrunk window, to a pixel.
    EXPECT_NEAR(css(fit.window.width, c.scale, fit.zoom), kWidth / zoom, 1.0);
    EXPECT_NEAR(css(fit.window.height, c.scale, fit.zoom), kHeight / zoom, 1.0);
  }
}

TEST(WindowFit, DefaultWindowOnALaptopShowsTheWholePage) {
  // The page is laid out for about 930x580 CSS pixels.
  WindowFit fit = fit_window({0, 0, 1366, 728}, 1.0, kWidth, kHeight, dpi::compute_zoom(kTarget, 1.0));
  EXPECT_NEAR(css(fit.window.width, 1.0, fit.zoom), 929, 1.0);
  EXPECT_NEAR(css(fit.window.height, 1.0, fit.zoom), 580.6, 1.0);
  EXPECT_NEAR(fit.shrink, 728.0 / 900, 1e-12);
}

TEST(WindowFit, ZoomStopsAtTheCompensationsFloorAndTheWindowStillFits) {
  struct Case {
    const char* what;
    WindowRect area;
    double scale;
    double zoom_in;
    double zoom;
  } cases[] = {
      // 0.5167 x 0.7778 would be 0.40.
      {"4K at 300 %", {0, 0, 3840, 2100}, 3.0, 1.55 / 3.0, 0.5},
      {"a tiny work area", {0, 0, 320, 240}, 1.0, 1.55, 0.5},
      // A zoom already under the floor is kept, never raised.
      {"zoom below the floor", {0, 0, 720, 450}, 1.0, 0.4, 0.4},
      {"zoom exactly at the floor", {0, 0, 720, 450}, 1.0, 0.5, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WindowFit fit = fit_window(c.area, c.scale, kWidth, kHeight, c.zoom_in);
    EXPECT_DOUBLE_EQ(fit.zoom, c.zoom);
    EXPECT_LT(fit.shrink, 1.0);
    EXPECT_LE(fit.window.width, c.area.width);
    EXPECT_LE(fit.window.height, c.area.height);
  }
}

TEST(WindowFit, NeverLeavesTheWorkAreaAndStaysCentredAndInProportion) {
  const double scales[] = {1.0, 1.25, 1.5, 1.75, 2.0, 2.25, 3.0, 3.5};
  const WindowRect areas[] = {{0, 0, 1024, 600},   {0, 0, 1280, 720},      {0, 30, 1366, 738},
                              {0, 0, 1920, 1040},  {-2560, -300, 2560, 1400}, {3840, 0, 3840, 2110},
                              {0, 0, 1080, 1880},  {7, 13, 1441, 901},    {0, 0, 5120, 1400}};
  for (const auto& area : areas) {
    for (double scale : scales) {
      SCOPED_TRACE(::testing::Message() << area << " at " << scale);
      double zoom = dpi::compute_zoom(kTarget, scale);
      WindowFit fit = fit_window(area, scale, kWidth, kHeight, zoom);
      const WindowRect& w = fit.window;
      EXPECT_GE(w.x, area.x);
      EXPECT_GE(w.y, area.y);
      EXPECT_LE(w.x + w.width, area.x + area.width);
      EXPECT_LE(w.y + w.height, area.y + area.height);
      EXPECT_LE(std::abs((w.x - area.x) - (area.x + area.width - w.x - w.width)), 1);
      EXPECT_LE(std::abs((w.y - area.y) - (area.y + area.height - w.y - w.height)), 1);
      // Never enlarged; shrunk on both sides alike.
      EXPECT_LE(w.width, std::lround(kWidth * scale));
      EXPECT_LE(w.height, std::lround(kHeight * scale));
      EXPECT_NEAR(static_cast<double>(w.width) / w.height, static_cast<double>(kWidth) / kHeight, 0.01);
      EXPECT_NEAR(fit.zoom, fitted_zoom(zoom, fit.shrink), 0);
      EXPECT_LE(fit.zoom, zoom);
    }
  }
}

TEST(WindowFit, UnusableInputs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A scale that is not a finite number above 0 counts as 1.0.
  for (double scale : {0.0, -1.5, nan, inf}) {
    SCOPED_TRACE(scale);
    WindowFit fit = fit_window({0, 0, 1366, 728}, scale, kWidth, kHeight, 1.0);
    EXPECT_EQ(fit.window, (WindowRect{100, 0, 1165, 728}));
  }
  // No work area to fit to: the window keeps its size at the area's corner.
  for (WindowRect area : {WindowRect{10, 20, 0, 0}, WindowRect{10, 20, -5, 700}, WindowRect{10, 20, 1366, 0}}) {
    SCOPED_TRACE(::testing::Message() << area);
    WindowFit fit = fit_window(area, 1.5, kWidth, kHeight, 1.0);
    EXPECT_EQ(fit.window, (WindowRect{10, 20, 2160, 1350}));
    EXPECT_EQ(fit.zoom, 1.0);
    EXPECT_EQ(fit.shrink, 1.0);
  }
  // A configured size of 0 or less, or one that overflows when scaled.
  WindowFit empty = fit_window({0, 0, 800, 600}, 1.0, 0, -3, 1.55);
  EXPECT_EQ(empty.window, (WindowRect{399, 299, 1, 1}));
  EXPECT_EQ(empty.zoom, 1.55);
  const int huge = std::numeric_limits<int>::max();
  WindowFit big = fit_window({-100, -100, 1920, 1040}, 3.0, huge, huge, 0.5);
  EXPECT_LE(big.window.width, 1920);
  EXPECT_LE(big.window.height, 1040);
  EXPECT_GE(big.window.x, -100);
  EXPECT_EQ(big.zoom, 0.5);
  // A work area at the far end of the coordinate range.
  const int edge_x = std::numeric_limits<int>::max() - 2000;
  WindowFit edge = fit_window({edge_x, edge_x, 1920, 1040}, 1.0, kWidth, kHeight, 1.55);
  EXPECT_EQ(edge.window, (WindowRect{edge_x + 240, edge_x + 70, 1440, 900}));
}

// A move to a monitor of another scale: the system's suggestion is kept, also
// where it reaches past the work area; one larger than the work area shrinks
// to fit, from the suggested corner, and the zoom with it.
TEST(WindowFit, SuggestedRectangles) {
  const WindowRect laptop{0, 0, 1366, 728};
  const WindowRect right_of_it{1366, 0, 2560, 1400};  // a second monitor
  struct Case {
    const char* what;
    WindowRect area;
    WindowRect suggested;
    double shrink_in;
    WindowRect window;
    double shrink;
  } cases[] = {
      {"inside the work area", laptop, {100, 50, 1000, 700}, 1.0, {100, 50, 1000, 700}, 1.0},
      {"straddling the right edge", laptop, {900, 300, 1000, 700}, 1.0, {900, 300, 1000, 700}, 1.0},
      {"straddling onto the monitor on the left", right_of_it, {1000, 100, 1620, 1350}, 0.8,
       {1000, 100, 1620, 1350}, 0.8},
      {"above the work area's top", laptop, {50, -200, 800, 500}, 1.0, {50, -200, 800, 500}, 1.0},
      {"exactly the work area", laptop, {0, 0, 1366, 728}, 0.9, {0, 0, 1366, 728}, 0.9},
      // Larger: shrunk, at the suggested corner, moved only as far as needed.
      {"taller than the work area", laptop, {100, 50, 1000, 1456}, 1.0, {100, 0, 500, 728}, 0.5},
      {"wider, at the left", laptop, {-200, 100, 2732, 700}, 1.0, {0, 100, 1366, 350}, 0.5},
      {"larger both ways, far right", laptop, {1200, 300, 2200, 1400}, 0.8, {222, 0, 1144, 728}, 0.8 * 728 / 1400},
      {"larger, on a monitor right of the primary", right_of_it, {1500, 20, 2160, 1500}, 1.0,
       {1500, 0, 2016, 1400}, 1400.0 / 1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WindowFit fit = fit_suggested(c.area, c.suggested, c.shrink_in, 1.55);
    EXPECT_EQ(fit.window, c.window);
    EXPECT_NEAR(fit.shrink, c.shrink, 1e-12);
    EXPECT_DOUBLE_EQ(fit.zoom, fitted_zoom(1.55, c.shrink));
  }
  // No work area, or a shrink that is none: the suggestion as it is, the
  // zoom as asked.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double shrink : {0.0, -1.0, 1.5, nan}) {
    WindowFit fit = fit_suggested(laptop, {10, 20, 300, 200}, shrink, 1.55);
    EXPECT_EQ(fit.shrink, 1.0) << shrink;
    EXPECT_EQ(fit.zoom, 1.55) << shrink;
  }
  WindowFit none = fit_suggested({0, 0, 0, 0}, {-50, 10, 3000, 2000}, 0.9, 1.55);
  EXPECT_EQ(none.window, (WindowRect{-50, 10, 3000, 2000}));
  EXPECT_DOUBLE_EQ(none.shrink, 0.9);
  // A work area at the far end of the coordinate range.
  const int edge = std::numeric_limits<int>::max() - 2000;
  WindowFit distant = fit_suggested({edge, edge, 1920, 1040}, {edge + 1000, edge + 500, 3840, 2080}, 1.0, 1.0);
  EXPECT_EQ(distant.window, (WindowRect{edge, edge, 1920, 1040}));
}

TEST(WindowFit, FittedZoom) {
  EXPECT_DOUBLE_EQ(fitted_zoom(1.55, 1.0), 1.55);
  EXPECT_DOUBLE_EQ(fitted_zoom(1.55, 0.5), 0.775);
  EXPECT_DOUBLE_EQ(fitted_zoom(1.0, 0.25), 0.5);
  // Not a shrink: the zoom stays as the compensation chose it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double shrink : {1.5, 0.0, -1.0, nan}) EXPECT_DOUBLE_EQ(fitted_zoom(1.55, shrink), 1.55) << shrink;
}

}  // namespace
}  // namespace qelvarn

// The window on screens of different sizes: it opens centred on the screen's
// work area (the screen less a task bar, when the desktop announces one),
// never larger than that, and the page inside keeps the layout it has in the
// full-size window (the zoom goes down with the window), with nothing of the
// sign-in page cut off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "orchestrator/orchestrator_double.h"
#include "window_flows/page_flow.h"

namespace qelvarn::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Rect {
  int x, y, width, height;
};

struct Screen {
  const char* name;
  int width, height;
  int gdk_scale;
  // The work area the desktop announces (none when the width is 0).
  Rect work_area;
  // Where the window is expected, in device pixels.
  Rect window;
  // The page's viewport in CSS pixels: the full-size window's (1440 x 900
  // logical pixels at the compensation's zoom, 1.55 / scale).
  double css_width, css_height;
};

void PrintTo(const Screen& s, std::ostream* os) { *os << s.name; }

class WindowFit : public ::testing::TestWithParam<Screen> {};

TEST_P(WindowFit, OpensCentredInsideTheScreenWithTheWholePage) {
  const Screen& s = GetParam();
  const fs::path artifacts = fs::path(QELVARN_WINDOW_ARTIFACTS) / "window_fit" / s.name;
  fs::remove_all(artifacts);
  OrchestratorDouble orchestrator;
  TempDir home;
  x11::Display display(s.width, s.height);
  auto env = program_env(orchestrator.base_url(), home.path());
  env["GDK_SCALE"] = std::to_string(s.gdk_scale);
  Rect area{0, 0, s.width, s.height};
  x11::Child desktop;
  if (s.work_area.width > 0) {
    area = s.work_area;
    const fs::path log = artifacts / "work_area.log";
    fs::create_directories(artifacts);
    desktop.start({QELVARN_FAKE_WORK_AREA_BIN, std::to_string(area.x), std::to_string(area.y),
                   std::to_string(area.width), std::to_string(area.height)},
                  display.env(), log);
    ASSERT_TRUE(wait_for([&] { return read_whole(log).find("ready") != std::string::npos; }, 10s)) << read_whole(log);
  }

  nlohmann::json page;
  std::optional<x11::Display::Geometry> g;
  auto result = run_page_flow(display, env, fs::path(QELVARN_PAGE_FLOWS_DIR) / "window_fit_flow.js", artifacts,
                              [&](const std::string& kind, const nlohmann::json& value) {
                                if (kind != "page") return;
                                page = value;
                                if (auto id = display.find_window("Qelvarn")) g = display.geometry(*id);
                              });
  ASSERT_TRUE(result.done) << result.error;
  ASSERT_TRUE(page.is_object());
  ASSERT_TRUE(g) << "no window titled Qelvarn on the screen";
  EXPECT_EQ(g->x, s.window.x);
  EXPECT_EQ(g->y, s.window.y);
  EXPECT_EQ(g->width, s.window.width);
  EXPECT_EQ(g->height, s.window.height);
  // Inside the work area and centred on it, to the window system's pixel
  // (one logical pixel at GDK_SCALE).
  EXPECT_GE(g->x, area.x);
  EXPECT_GE(g->y, area.y);
  EXPECT_LE(g->x + g->width, area.x + area.width);
  EXPECT_LE(g->y + g->height, area.y + area.height);
  EXPECT_LE(std::abs((g->x - area.x) - (area.x + area.width - g->x - g->width)), 2 * s.gdk_scale);
  EXPECT_LE(std::abs((g->y - area.y) - (area.y + area.height - g->y - g->height)), 2 * s.gdk_scale);

  EXPECT_NEAR(page["client"][0].get<double>(), s.css_width, 2.0) << page.dump();
  EXPECT_NEAR(page["client"][1].get<double>(), s.css_height, 2.0) << page.dump();
  // Nothing beyond the viewport, and the form's button whole inside it.
  EXPECT_LE(page["scroll"][0].get<double>(), page["client"][0].get<double>()) << page.dump();
  EXPECT_LE(page["scroll"][1].get<double>(), page["client"][1].get<double>()) << page.dump();
  const auto& button = page["button"];
  EXPECT_TRUE(button["clipped"].empty()) << page.dump();
  EXPECT_GE(button["top"].get<double>(), 0.0);
  EXPECT_LE(button["bottom"].get<double>(), page["client"][1].get<double>());
}

INSTANTIATE_TEST_SUITE_P(
    Screens, WindowFit,
    ::testing::Values(
        // The window fits: as before, 1440 x 900, only centred.
        Screen{"s1600x1000", 1600, 1000, 1, {}, {80, 50, 1440, 900}, 1440 / 1.55, 900 / 1.55},
        // A laptop: the height decides, 768 / 900 of the size and the zoom.
        Screen{"s1366x768", 1366, 768, 1, {}, {68, 0, 1229, 768}, 1440 / 1.55, 900 / 1.55},
        // The same with a task bar of 40 pixels at the bottom.
        Screen{"s1366x768_taskbar", 1366, 768, 1, {0, 0, 1366, 728}, {100, 0, 1165, 728}, 1440 / 1.55, 900 / 1.55},
        // A dock of 60 pixels on the left of a screen the window fits.
        Screen{"s1920x1080_dock", 1920, 1080, 1, {60, 0, 1860, 1080}, {270, 90, 1440, 900}, 1440 / 1.55, 900 / 1.55},
        // The laptop screen at double scale.
        Screen{"s2732x1536_x2", 2732, 1536, 2, {}, {136, 0, 2458, 1536}, 1440 / 0.775, 900 / 0.775}),
    [](const ::testing::TestParamInfo<Screen>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvarn::testing

// The window on screens of different sizes: it opens centred on the screen,
// never larger than it, and the page inside keeps the layout it has in the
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

struct Screen {
  const char* name;
  int width, height;
  int gdk_scale;
  // The window's expected size on the screen (device pixels).
  int window_width, window_height;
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
  EXPECT_EQ(g->width, s.window_width);
  EXPECT_EQ(g->height, s.window_height);
  EXPECT_GE(g->x, 0);
  EXPECT_GE(g->y, 0);
  EXPECT_LE(g->x + g->width, s.width);
  EXPECT_LE(g->y + g->height, s.height);
  // Centred, to the window system's pixel (one logical pixel at GDK_SCALE).
  EXPECT_LE(std::abs(g->x - (s.width - g->x - g->width)), 2 * s.gdk_scale) << "left " << g->x;
  EXPECT_LE(std::abs(g->y - (s.height - g->y - g->height)), 2 * s.gdk_scale) << "top " << g->y;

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
        Screen{"s1600x1000", 1600, 1000, 1, 1440, 900, 1440 / 1.55, 900 / 1.55},
        // A laptop: the height decides, 768 / 900 of the size and the zoom.
        Screen{"s1366x768", 1366, 768, 1, 1229, 768, 1440 / 1.55, 900 / 1.55},
        // The same laptop screen at double scale.
        Screen{"s2732x1536_x2", 2732, 1536, 2, 2458, 1536, 1440 / 0.775, 900 / 0.775}),
    [](const ::testing::TestParamInfo<Screen>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvarn::testing

// The real program in its window on a private X display, against the
// orchestrator test double: sign in through the form, reach the frame, open
// the client page from the side bar, sign out. Input goes in as X keyboard
// and mouse events; the page's parts are found on screen captures by the
// colours of the UI theme, so the test needs no hook inside the program.
// Screenshots of every step are kept in the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "orchestrator/orchestrator_double.h"
#include "test_support.h"
#include "e2e/x_session.h"

namespace qelvarn::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using x11::Capture;
using x11::near;
using x11::Rgb;

// Theme colours (ui/src/theme.css).
constexpr Rgb kBgDeep{0x0e, 0x08, 0x06};
constexpr Rgb kGoldPri{0xf0, 0xd0, 0x80};
constexpr Rgb kGoldSec{0xc8, 0x98, 0x44};
constexpr Rgb kBorder{0x3a, 0x2a, 0x18};

using Window = x11::Display::Geometry;

// Rows [first, last] of consecutive pixels in column `x` that match `colour`.
struct Span {
  int first, last;
  int centre() const { return (first + last) / 2; }
  int height() const { return last - first + 1; }
};

// The sign-in form: its one wide gold button (the submit button, enabled)
// and, going up from it, the two dark input boxes (password, then user name).
struct SignInForm {
  int x;  // a column inside the inputs and the button
  int username_y, password_y, button_y;
};

std::optional<SignInForm> find_sign_in_form(const Capture& c, const Window& w) {
  int cx = w.x + w.width / 2;
  int left = cx - 125, right = cx + 125, field_x = cx + 100;
  std::optional<Span> button;
  for (int y = w.y + w.height / 3; y < w.y + w.height; ++y) {
    bool gold = near(c.at(left, y), kGoldPri, 8) && near(c.at(right, y), kGoldPri, 8);
    if (gold && !button) button = Span{y, y};
    else if (gold) button->last = y;
    else if (button) break;
  }
  if (!button || button->height() < 16) return std::nullopt;
  std::vector<Span> boxes;
  std::optional<Span> current;
  for (int y = button->first - 1; y > w.y && boxes.size() < 2; --y) {
    bool dark = near(c.at(field_x, y), kBgDeep, 4);
    if (dark && !current) current = Span{y, y};
    else if (dark) current->first = y;
    else if (current) {
      if (current->height() >= 16 && current->height() <= 80) boxes.push_back(*current);
      current.reset();
    }
  }
  if (boxes.size() < 2) return std::nullopt;
  return SignInForm{field_x, boxes[1].centre(), boxes[0].centre(), button->centre()};
}

// Whether the input holding (x, y) shows its focus border (gold instead of
// the plain border) just above its dark inside.
bool input_focused(const Capture& c, int x, int y) {
  int top = y;
  while (top > 0 && near(c.at(x, top - 1), kBgDeep, 4)) --top;
  return near(c.at(x, top - 1), kGoldSec, 40) || near(c.at(x, top - 2), kGoldSec, 40);
}

// The frame: the side bar marks its current entry with a gold left edge.
std::optional<Span> find_current_nav_entry(const Capture& c, const Window& w) {
  std::optional<Span> mark;
  for (int y = w.y + 30; y < w.y + w.height - 60; ++y) {
    bool gold = near(c.at(w.x + 1, y), kGoldSec, 10);
    if (gold && !mark) mark = Span{y, y};
    else if (gold) mark->last = y;
    else if (mark) break;
  }
  if (!mark || mark->height() < 16) return std::nullopt;
  return mark;
}

// The sign-out button: the last bordered box at the foot of the side bar.
std::optional<Span> find_sign_out_button(const Capture& c, const Window& w) {
  int x = w.x + 150;
  std::optional<int> bottom;
  for (int y = w.y + w.height - 2; y > w.y + w.height / 2; --y) {
    bool edge = near(c.at(x, y), kBorder, 6);
    if (!bottom) {
      if (edge) bottom = y;
    } else if (edge && *bottom - y >= 16) {
      return Span{y, *bottom};
    }
  }
  return std::nullopt;
}

TEST(SignInWindow, SignsInOpensTheClientPageAndSignsOut) {
  const fs::path artifacts = fs::path(QELVARN_WINDOW_ARTIFACTS) / "sign_in";
  fs::remove_all(artifacts);
  fs::create_directories(artifacts);

  OrchestratorDouble orchestrator;
  const std::string username = "aldric";
  const std::string password = "braise-du-nord";
  orchestrator.add_player(username, password, "Aldric");

  TempDir home;
  x11::Display display(1600, 1000);
  x11::Child program;
  program.start({QELVARN_GTK_BIN},
                display.env({{"QELVARN_ORCHESTRATOR_URL", orchestrator.base_url()},
                             {"XDG_CONFIG_HOME", (home / "config").string()},
                             {"XDG_CACHE_HOME", (home / "cache").string()},
                             {"XDG_DATA_HOME", (home / "data").string()},
                             {"QELVARN_CLIENT_CACHE_ROOT", (home / "clients").string()},
                             // The page's update check stays on 127.0.0.1 too.
                             {"QELVARN_UPDATE_ENDPOINT", orchestrator.base_url() + "/latest.json"}}),
                artifacts / "program.log");
  auto fail_shot = [&](const std::string& step) { display.save_png(artifacts / ("failed-" + step + ".png")); };

  std::optional<std::string> window_id;
  ASSERT_TRUE(wait_for(
      [&] {
        window_id = display.find_window("Qelvarn");
        return window_id.has_value() || !program.running();
      },
      60s))
      << "no window titled Qelvarn appeared";
  ASSERT_TRUE(window_id) << "the program ended before showing its window; see " << (artifacts / "program.log");
  auto window = display.geometry(*window_id);
  ASSERT_TRUE(window);

  // The form is usable once the orchestrator answered the start-up check.
  auto form = display.poll<SignInForm>([&](const Capture& c) { return find_sign_in_form(c, *window); }, 60s);
  if (!form) fail_shot("sign-in-form");
  ASSERT_TRUE(form) << "the sign-in form with an enabled button never showed";

  // Keys only after the first click: a click can overtake keys the page has not
  // handled yet, while Tab and Return stay in order with the typed text.
  // The page gives the input its focus after the click has gone through
  // its event loop: keys sent sooner reach no input and are lost.
  display.click(form->x, form->username_y);
  auto focused = display.poll<bool>(
      [&](const Capture& c) -> std::optional<bool> {
        if (input_focused(c, form->x, form->username_y)) return true;
        return std::nullopt;
      },
      30s);
  if (!focused) fail_shot("focus");
  ASSERT_TRUE(focused) << "the user name input never took the focus after the click";
  display.type(username);
  display.key("Tab");
  display.type(password);
  display.save_png(artifacts / "1-sign-in.png");
  display.key("Return");

  auto login = orchestrator.wait_for_request("POST", "/v1/auth/login", 30s);
  if (!login) fail_shot("login");
  ASSERT_TRUE(login) << "pressing the sign-in button sent no login";
  EXPECT_EQ(login->json().value("username", ""), username);
  EXPECT_EQ(login->json().value("password", ""), password);

  // The frame, with the lobby as its current page.
  auto lobby = display.poll<Span>([&](const Capture& c) { return find_current_nav_entry(c, *window); }, 30s);
  if (!lobby) fail_shot("frame");
  ASSERT_TRUE(lobby) << "the frame did not show after signing in";
  display.save_png(artifacts / "2-frame.png");

  // The client page is the fourth side-bar entry (lobby, characters,
  // profile, client settings); entries are 2 CSS px apart, which the page
  // zoom scales, so the expected place is only known to a few pixels.
  const int entry = lobby->height() + 2;
  const int client_top = lobby->first + 3 * entry;
  const int slack = std::max(4, lobby->height() / 4);
  display.click(window->x + 90, client_top + lobby->height() / 2);
  auto client = display.poll<Span>(
      [&](const Capture& c) -> std::optional<Span> {
        auto mark = find_current_nav_entry(c, *window);
        if (mark && std::abs(mark->first - client_top) <= slack) return mark;
        return std::nullopt;
      },
      30s);
  if (!client) fail_shot("client-page");
  ASSERT_TRUE(client) << "the client page did not become the current page";
  display.save_png(artifacts / "3-client-page.png");

  // Sign out: the session ends at the orchestrator and the form returns.
  auto sign_out = display.poll<Span>([&](const Capture& c) { return find_sign_out_button(c, *window); }, 10s);
  if (!sign_out) fail_shot("sign-out-button");
  ASSERT_TRUE(sign_out) << "no sign-out button at the foot of the side bar";
  display.click(window->x + 150, sign_out->centre());

  auto logout = orchestrator.wait_for_request("POST", "/v1/auth/logout", 30s);
  if (!logout) fail_shot("logout");
  ASSERT_TRUE(logout) << "signing out sent no logout";
  auto bearer = logout->header("Authorization");
  ASSERT_TRUE(bearer);
  ASSERT_EQ(bearer->rfind("Bearer ", 0), 0u);
  // The double records a request before it handles it: give the handler a moment.
  const std::string token = bearer->substr(7);
  EXPECT_TRUE(wait_for([&] { return !orchestrator.token_valid(token); }, 10s)) << "the token still works";

  auto again = display.poll<SignInForm>([&](const Capture& c) { return find_sign_in_form(c, *window); }, 30s);
  if (!again) fail_shot("signed-out");
  EXPECT_TRUE(again) << "the sign-in form did not come back after signing out";
  display.save_png(artifacts / "4-signed-out.png");

  EXPECT_TRUE(program.running()) << "the program ended during the run";
}

}  // namespace
}  // namespace qelvarn::testing

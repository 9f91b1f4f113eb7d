// The settings record: what start-up reads from each environment variable.
#include "state/settings.h"

#include <gtest/gtest.h>

#include "app/dpi.h"
#include "game/client_download.h"
#include "orchestrator/tooltips.h"
#include "test_support.h"

namespace qelvarn {
namespace {

namespace fs = std::filesystem;
using testing::env_of;

TEST(Settings, DefaultsAreTheBuiltInValues) {
  // The built-in values themselves, written out: a changed constant shows
  // here rather than passing along with the default that copies it.
  EXPECT_DOUBLE_EQ(dpi::DEFAULT_TARGET_SCALE, 1.55);
  EXPECT_STREQ(DEFAULT_CLIENT_URL_WOTLK, "https://qelvarn.example/get/wotlk");
  EXPECT_STREQ(DEFAULT_CLIENT_URL_TBC, "https://archive.example.org/download/wow-tbc/World%20of%20Warcraft%202.4.3.rar");
  EXPECT_EQ(TOOLTIP_BASE_URL, "https://nether.wowhead.com/");
  for (const Settings& s : {Settings(), load_settings(env_of({}))}) {
    EXPECT_TRUE(s.log_filter.enabled(log::Level::Debug, "qelvarn_lib::dpi"));
    EXPECT_FALSE(s.log_filter.enabled(log::Level::Debug, "hyper"));
    EXPECT_TRUE(s.log_colour);
    EXPECT_DOUBLE_EQ(s.target_scale, 1.55);
    EXPECT_EQ(s.orchestrator_url, std::nullopt);
    EXPECT_EQ(s.client_cache_root, std::nullopt);
    EXPECT_EQ(s.client_roots, ClientRootSettings{});
    EXPECT_EQ(s.client_url_wotlk, "https://qelvarn.example/get/wotlk");
    EXPECT_EQ(s.client_url_tbc, "https://archive.example.org/download/wow-tbc/World%20of%20Warcraft%202.4.3.rar");
    EXPECT_EQ(s.tooltip_base_url, "https://nether.wowhead.com/");
    EXPECT_EQ(s.update_endpoint, std::nullopt);
    EXPECT_EQ(s.update_pubkey, std::nullopt);
    EXPECT_EQ(s.launcher_prefix, std::nullopt);
  }
}

// "Given": set, valid UTF-8 and not empty; used unchanged. The same rule for
// every variable that follows it.
TEST(Settings, GivenOnlyWhenSetNonEmptyAndUtf8) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"/srv/clients", "/srv/clients"},
      {"  spaced  ", "  spaced  "},            // used unchanged, no trimming
      {"C:\\Jeux\\Clients", "C:\\Jeux\\Clients"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},           // é
      {"caf\xe9", std::nullopt},                // Latin-1 byte
      {"\xc0\xaf", std::nullopt},               // overlong "/"
      {"\xed\xa0\x80", std::nullopt},           // UTF-16 surrogate
      {"\xf4\x90\x80\x80", std::nullopt},       // above U+10FFFF
      {"\xf0\x9f\x8e\xae", "\xf0\x9f\x8e\xae"}, // emoji
      {"\xe2\x82", std::nullopt},               // cut short
  };
  auto path_text = [](const std::optional<fs::path>& p) -> std::optional<std::string> {
    return p ? std::optional<std::string>(p->string()) : std::nullopt;
  };
  // Without the tests' roaming folder the system's own is used.
  const std::optional<std::string> system_roaming = path_text(load_settings(env_of({})).roaming_app_data);
  const std::optional<std::string> system_local = path_text(load_settings(env_of({})).local_app_data);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    auto with = [&](const char* name) { return load_settings(env_of({{name, c.value}})); };
    EXPECT_EQ(with("QELVARN_ORCHESTRATOR_URL").orchestrator_url, c.expected);
    EXPECT_EQ(path_text(with("QELVARN_CLIENT_CACHE_ROOT").client_cache_root), c.expected);
    EXPECT_EQ(path_text(with("QELVARN_CLIENT_ROOT").client_roots.wotlk_root), c.expected);
    EXPECT_EQ(path_text(with("QELVARN_TBC_ROOT").client_roots.tbc_root), c.expected);
    EXPECT_EQ(with("QELVARN_LAUNCHER_PREFIX").launcher_prefix, c.expected);
    EXPECT_EQ(path_text(with("QELVARN_TEST_ROAMING_DIR").roaming_app_data), c.expected ? c.expected : system_roaming);
    EXPECT_EQ(path_text(with("QELVARN_TEST_LOCAL_DIR").local_app_data), c.expected ? c.expected : system_local);
    EXPECT_EQ(with("QELVARN_CLIENT_URL_WOTLK").client_url_wotlk, c.expected.value_or("https://qelvarn.example/get/wotlk"));
    EXPECT_EQ(with("QELVARN_CLIENT_URL_TBC").client_url_tbc,
              c.expected.value_or("https://archive.example.org/download/wow-tbc/World%20of%20Warcraft%202.4.3.rar"));
  }
}

// The exceptions to the rule, each kept as the program has always read it.
TEST(Settings, VariablesWithTheirOwnRules) {
  // The vanilla root counts when set (empty: the current folder) and UTF-8.
  EXPECT_EQ(load_settings(env_of({{"QELVARN_VANILLA_ROOT", ""}})).client_roots.vanilla_root, fs::current_path());
  EXPECT_EQ(load_settings(env_of({{"QELVARN_VANILLA_ROOT", "/games/v"}})).client_roots.vanilla_root,
            fs::path("/games/v"));
  EXPECT_EQ(load_settings(env_of({{"QELVARN_VANILLA_ROOT", "/games/\xff"}})).client_roots.vanilla_root, std::nullopt);
  EXPECT_EQ(load_settings(env_of({})).client_roots.vanilla_root, std::nullopt);

  // The tests' roaming folder wins over the system's, whatever names that.
  EXPECT_EQ(load_settings(env_of({{"QELVARN_TEST_ROAMING_DIR", "/t/roaming"},
                                  {"XDG_CONFIG_HOME", "/x/config"},
                                  {"HOME", "/home/h"}}))
                .roaming_app_data,
            fs::path("/t/roaming"));

  // The tooltip address and the updater's endpoint and key only need to be
  // non-empty: they go out as the bytes they are.
  const std::string latin1 = "http://h\xe9/";
  Settings s = load_settings(env_of({{"QELVARN_TOOLTIP_BASE_URL", latin1},
                                     {"QELVARN_UPDATE_ENDPOINT", "http://127.0.0.1:9/latest.json"},
                                     {"QELVARN_UPDATE_PUBKEY", ""}}));
  EXPECT_EQ(s.tooltip_base_url, latin1);
  EXPECT_EQ(s.update_endpoint, "http://127.0.0.1:9/latest.json");
  EXPECT_EQ(s.update_pubkey, std::nullopt);

  // Logging: the filter replaces the default only when it parses whole;
  // NO_COLOR turns colour off when not empty.
  Settings quiet = load_settings(env_of({{"QELVARN_LOG", "warn"}, {"NO_COLOR", "1"}}));
  EXPECT_FALSE(quiet.log_filter.enabled(log::Level::Info, "qelvarn_lib"));
  EXPECT_FALSE(quiet.log_colour);
  Settings bad = load_settings(env_of({{"QELVARN_LOG", "info,qelvarn_lib=verbose"}, {"NO_COLOR", ""}}));
  EXPECT_TRUE(bad.log_filter.enabled(log::Level::Debug, "qelvarn_lib"));
  EXPECT_TRUE(bad.log_colour);

  // The display scale: a number above 0, else the default.
  EXPECT_DOUBLE_EQ(load_settings(env_of({{"QELVARN_TARGET_SCALE", "2"}})).target_scale, 2.0);
  EXPECT_DOUBLE_EQ(load_settings(env_of({{"QELVARN_TARGET_SCALE", "0"}})).target_scale, 1.55);

  // The back-off unit of the room event stream: whole milliseconds above 0.
  using std::chrono::milliseconds;
  EXPECT_EQ(load_settings(env_of({})).room_backoff_unit, milliseconds(1000));
  EXPECT_EQ(load_settings(env_of({{"QELVARN_TEST_BACKOFF_MS", "20"}})).room_backoff_unit, milliseconds(20));
  for (const char* bad : {"0", "-5", "20ms", " 20", "1.5"})
    EXPECT_EQ(load_settings(env_of({{"QELVARN_TEST_BACKOFF_MS", bad}})).room_backoff_unit, milliseconds(1000)) << bad;

  // The benchmark's per-event evaluation: exactly "1".
  EXPECT_FALSE(load_settings(env_of({})).bench_per_event_evaluation);
  EXPECT_TRUE(load_settings(env_of({{"QELVARN_BENCH_PER_EVENT_EVALUATION", "1"}})).bench_per_event_evaluation);
  for (const char* other : {"0", "", "yes", "1 "})
    EXPECT_FALSE(load_settings(env_of({{"QELVARN_BENCH_PER_EVENT_EVALUATION", other}})).bench_per_event_evaluation)
        << other;

  // The tests' message-box replacement: exactly "1".
  EXPECT_FALSE(load_settings(env_of({})).test_no_message_box);
  EXPECT_TRUE(load_settings(env_of({{"QELVARN_TEST_NO_MESSAGE_BOX", "1"}})).test_no_message_box);
  for (const char* other : {"0", "", "true", " 1"})
    EXPECT_FALSE(load_settings(env_of({{"QELVARN_TEST_NO_MESSAGE_BOX", other}})).test_no_message_box) << other;
}

// The loader asks for each variable by name; the process environment is
// read through the same names.
TEST(Settings, ReadsTheProcessEnvironmentByTheSameNames) {
  std::vector<std::string> asked;
  (void)load_settings([&](const char* name) -> std::optional<std::string> {
    asked.emplace_back(name);
    return std::nullopt;
  });
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "HOME", "NO_COLOR", "QELVARN_BENCH_PER_EVENT_EVALUATION", "QELVARN_CLIENT_CACHE_ROOT", "QELVARN_CLIENT_ROOT", "QELVARN_CLIENT_URL_TBC",
                       "QELVARN_CLIENT_URL_WOTLK", "QELVARN_LAUNCHER_PREFIX", "QELVARN_LOG", "QELVARN_ORCHESTRATOR_URL",
                       "QELVARN_TARGET_SCALE", "QELVARN_TBC_ROOT", "QELVARN_TEST_BACKOFF_MS", "QELVARN_TEST_LOCAL_DIR",
                       "QELVARN_TEST_NO_MESSAGE_BOX", "QELVARN_TEST_ROAMING_DIR", "QELVARN_TOOLTIP_BASE_URL", "QELVARN_UPDATE_ENDPOINT",
                       "QELVARN_UPDATE_PUBKEY", "QELVARN_VANILLA_ROOT", "XDG_CONFIG_HOME"}));
}

}  // namespace
}  // namespace qelvarn

#include "game/client_folders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "app/app_identity.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "test_support.h"

namespace qelvarn {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Every test starts from a known environment for the variables involved.
struct CleanEnv {
  ScopedEnv cache{"QELVARN_CLIENT_CACHE_ROOT", std::nullopt};
  ScopedEnv root{"QELVARN_CLIENT_ROOT", std::nullopt};
  ScopedEnv xdg{"XDG_CONFIG_HOME", std::nullopt};
};

TEST(Env, GivenOnlyWhenSetNonEmptyAndUtf8) {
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
  for (const auto& c : cases) {
    ScopedEnv env("QELVARN_TEST_GIVEN", c.value);
    EXPECT_EQ(platform::given_env("QELVARN_TEST_GIVEN"), c.expected) << c.value.value_or("<unset>");
  }
}

TEST(PlatformFolders, RoamingDataFollowsXdgThenHome) {
  CleanEnv clean;
  ScopedEnv home("HOME", "/home/joueur");
  EXPECT_EQ(platform::roaming_app_data(), fs::path("/home/joueur/.config"));
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/tmp/xdg");
    EXPECT_EQ(platform::roaming_app_data(), fs::path("/tmp/xdg"));
    EXPECT_EQ(platform::app_config_dir(), fs::path("/tmp/xdg") / "com.qelvarn.client");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/xdg");  // not absolute: ignored
    EXPECT_EQ(platform::roaming_app_data(), fs::path("/home/joueur/.config"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    EXPECT_EQ(platform::app_config_dir(), fs::path("/home/joueur/.config") / std::string(kAppIdentifier));
  }
}

TEST(PlatformFolders, CurrentExeIsThisTestBinary) {
  auto exe = platform::current_exe();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "unit_tests");
}

TEST(ClientFolders, UserClientRoot) {
  CleanEnv clean;
  ScopedEnv xdg("XDG_CONFIG_HOME", "/data/roaming");
  EXPECT_EQ(resolve_user_client_root(), fs::path("/data/roaming/com.qelvarn.client/client-cache"));
  // The usual case: config_dir joined with "client-cache".
  EXPECT_EQ(resolve_user_client_root(), *platform::app_config_dir() / "client-cache");
  {
    ScopedEnv cache("QELVARN_CLIENT_CACHE_ROOT", "/mnt/games");
    EXPECT_EQ(resolve_user_client_root(), fs::path("/mnt/games"));  // nothing appended
  }
  {
    ScopedEnv cache("QELVARN_CLIENT_CACHE_ROOT", "");
    EXPECT_EQ(resolve_user_client_root(), fs::path("/data/roaming/com.qelvarn.client/client-cache"));
  }
  {
    ScopedEnv cache("QELVARN_CLIENT_CACHE_ROOT", "/mnt/\xff");  // not UTF-8: unset
    EXPECT_EQ(resolve_user_client_root(), fs::path("/data/roaming/com.qelvarn.client/client-cache"));
  }
}

TEST(ClientFolders, FallbackCacheRoot) {
  CleanEnv clean;
  auto exe = platform::current_exe();
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(fallback_client_cache_root(), exe->parent_path() / "client-cache");
  ScopedEnv cache("QELVARN_CLIENT_CACHE_ROOT", "/mnt/games");
  EXPECT_EQ(fallback_client_cache_root(), fs::path("/mnt/games"));
  EXPECT_EQ(fallback_client_cache_root(), resolve_user_client_root());
}

TEST(ClientFolders, WotlkRoot) {
  struct Case {
    std::optional<std::string> client_root;
    fs::path expected;
  };
  const Case cases[] = {
      {std::nullopt, "/u/clients/wotlk"},
      {"", "/u/clients/wotlk"},
      {"/does/not/exist", "/does/not/exist"},
      {"relative/wow ", "relative/wow "},
      {"\xfe", "/u/clients/wotlk"},
  };
  for (const auto& c : cases) {
    CleanEnv clean;
    ScopedEnv root("QELVARN_CLIENT_ROOT", c.client_root);
    auto roots = resolve_client_roots("/u/clients", "/u/config");
    EXPECT_EQ(roots.wotlk_root, c.expected) << c.client_root.value_or("<unset>");
    EXPECT_EQ(roots.user_client_root, fs::path("/u/clients"));
    EXPECT_EQ(roots.config_dir, fs::path("/u/config"));
  }
}

TEST(ClientFolders, CacheRootEnvFeedsWotlkRoot) {
  CleanEnv clean;
  ScopedEnv cache("QELVARN_CLIENT_CACHE_ROOT", "/mnt/games");
  auto roots = resolve_client_roots(resolve_user_client_root(), "/cfg");
  EXPECT_EQ(roots.wotlk_root, fs::path("/mnt/games/wotlk"));
  EXPECT_EQ(roots.user_client_root, fs::path("/mnt/games"));
}

TEST(ClientFolders, LegacyClientNeedsARegularWowExe) {
  TempDir dir;
  auto legacy = dir / "client-cache";
  fs::create_directories(legacy / "wotlk");
  fs::create_directories(legacy / "tbc" / "Wow.exe");  // a folder, not the game
  fs::create_directories(legacy / "vanilla");
  testing::write_file(legacy / "wotlk" / "Wow.exe", "MZ");
  fs::create_symlink(legacy / "wotlk" / "Wow.exe", legacy / "vanilla" / "Wow.exe");  // a link to a file counts

  EXPECT_EQ(find_legacy_client(dir.path(), "wotlk"), legacy / "wotlk");
  EXPECT_EQ(find_legacy_client(dir.path(), "tbc"), std::nullopt);
  EXPECT_EQ(find_legacy_client(dir.path(), "vanilla"), legacy / "vanilla");
  EXPECT_EQ(find_legacy_client(dir.path(), "cataclysm"), std::nullopt);
  EXPECT_EQ(find_legacy_client(dir / "missing", "wotlk"), std::nullopt);
}

TEST(ClientFolders, NothingIsCreated) {
  TempDir dir;
  CleanEnv clean;
  ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "roaming").string());
  auto user = resolve_user_client_root();
  auto roots = resolve_client_roots(user, dir / "roaming" / "cfg");
  (void)find_legacy_client(dir / "beside", "wotlk");
  (void)fallback_client_cache_root();
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace qelvarn

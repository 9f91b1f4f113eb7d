#include "game/client_folders.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "state/app_identity.h"
#include "state/settings.h"
#include "platform/folders.h"
#include "shell/shell.h"
#include "test_support.h"
#include "unit/links.h"

namespace qelvarn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The settings start-up would read from these variables (and no other).
Settings settings_of(std::vector<std::pair<std::string, std::optional<std::string>>> vars) {
  return load_settings(testing::env_of(std::move(vars)));
}

#ifdef _WIN32
// Windows names the folder itself: the variables of other systems change
// nothing.
TEST(PlatformFolders, RoamingDataIsTheKnownFolder) {
  using platform::roaming_app_data;
  auto known = roaming_app_data(std::nullopt, std::nullopt);
  ASSERT_TRUE(known.has_value());
  EXPECT_TRUE(known->is_absolute()) << known->string();
  EXPECT_EQ(known->filename(), "Roaming");
  EXPECT_EQ(known->parent_path().filename(), "AppData");
  EXPECT_EQ(roaming_app_data("C:\\xdg", "C:\\home"), known);
  EXPECT_EQ(settings_of({{"XDG_CONFIG_HOME", "C:\\xdg"}, {"HOME", "C:\\home"}}).roaming_app_data, known);
}
#else
TEST(PlatformFolders, RoamingDataFollowsXdgThenHome) {
  using platform::roaming_app_data;
  const std::optional<std::string> home = "/home/joueur";
  EXPECT_EQ(roaming_app_data(std::nullopt, home), fs::path("/home/joueur/.config"));
  EXPECT_EQ(roaming_app_data("/tmp/xdg", home), fs::path("/tmp/xdg"));
  EXPECT_EQ(roaming_app_data("relative/xdg", home), fs::path("/home/joueur/.config"));  // not absolute: ignored
  EXPECT_EQ(roaming_app_data("", home), fs::path("/home/joueur/.config"));
  // Without a usable HOME the user database names the home folder.
  auto from_db = roaming_app_data(std::nullopt, "relative-home");
  ASSERT_TRUE(from_db.has_value());
  EXPECT_TRUE(from_db->is_absolute());
  EXPECT_EQ(from_db->filename(), ".config");
  // The settings read both variables once.
  EXPECT_EQ(settings_of({{"XDG_CONFIG_HOME", "/tmp/xdg"}, {"HOME", "/home/joueur"}}).roaming_app_data,
            fs::path("/tmp/xdg"));
  EXPECT_EQ(settings_of({{"HOME", "/home/joueur"}}).roaming_app_data, fs::path("/home/joueur/.config"));
}
#endif

TEST(PlatformFolders, CurrentExeIsThisTestBinary) {
  auto exe = platform::current_exe();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
#ifdef _WIN32
  EXPECT_EQ(exe->filename(), "windows_unit_tests.exe");
#else
  EXPECT_EQ(exe->filename(), "unit_tests");
#endif
}

TEST(ClientFolders, UserClientRoot) {
#ifdef _WIN32
  // The roaming folder is the system's known folder.
  const fs::path roaming = *settings_of({}).roaming_app_data;
#else
  const fs::path roaming = "/data/roaming";
#endif
  const fs::path fallback = roaming / "com.qelvarn.client/client-cache";
  auto user_root = [](std::optional<std::string> cache) {
    Settings s = settings_of({{"XDG_CONFIG_HOME", "/data/roaming"}, {"QELVARN_CLIENT_CACHE_ROOT", cache}});
    return resolve_user_client_root(s.client_cache_root, s.roaming_app_data, kAppIdentifier);
  };
  EXPECT_EQ(user_root(std::nullopt), fallback);
  // The usual case: config_dir joined with "client-cache".
  auto config_dir = shell_paths::app_config_dir(roaming, kAppIdentifier);
  ASSERT_TRUE(config_dir.ok());
  EXPECT_EQ(user_root(std::nullopt), *config_dir / "client-cache");
  EXPECT_EQ(user_root("/mnt/games"), fs::path("/mnt/games"));  // nothing appended
  EXPECT_EQ(user_root(""), fallback);
  EXPECT_EQ(user_root("/mnt/\xff"), fallback);  // not UTF-8: unset
  // No roaming folder at all: relative to the current folder.
  EXPECT_EQ(resolve_user_client_root(std::nullopt, std::nullopt, kAppIdentifier), fs::path("./com.qelvarn.client/client-cache"));
}

TEST(ClientFolders, FallbackCacheRoot) {
  auto exe = platform::current_exe();
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(fallback_client_cache_root(std::nullopt), exe->parent_path() / "client-cache");
  Settings s = settings_of({{"QELVARN_CLIENT_CACHE_ROOT", "/mnt/games"}});
  EXPECT_EQ(fallback_client_cache_root(s.client_cache_root), fs::path("/mnt/games"));
  EXPECT_EQ(fallback_client_cache_root(s.client_cache_root),
            resolve_user_client_root(s.client_cache_root, s.roaming_app_data, kAppIdentifier));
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
    Settings s = settings_of({{"QELVARN_CLIENT_ROOT", c.client_root}});
    auto roots = resolve_client_roots("/u/clients", "/u/config", s.client_roots);
    EXPECT_EQ(roots.wotlk_root, c.expected) << c.client_root.value_or("<unset>");
    EXPECT_EQ(roots.user_client_root, fs::path("/u/clients"));
    EXPECT_EQ(roots.config_dir, fs::path("/u/config"));
  }
}

TEST(ClientFolders, CacheRootSettingFeedsWotlkRoot) {
  Settings s = settings_of({{"QELVARN_CLIENT_CACHE_ROOT", "/mnt/games"}});
  auto roots = resolve_client_roots(resolve_user_client_root(s.client_cache_root, s.roaming_app_data, kAppIdentifier), "/cfg",
                                    s.client_roots);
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
  // A link to a file counts.
  if (testing::make_symlink(legacy / "wotlk" / "Wow.exe", legacy / "vanilla" / "Wow.exe"))
    EXPECT_EQ(find_legacy_client(dir.path(), "vanilla"), legacy / "vanilla");

  EXPECT_EQ(find_legacy_client(dir.path(), "wotlk"), legacy / "wotlk");
  EXPECT_EQ(find_legacy_client(dir.path(), "tbc"), std::nullopt);
  EXPECT_EQ(find_legacy_client(dir.path(), "cataclysm"), std::nullopt);
  EXPECT_EQ(find_legacy_client(dir / "missing", "wotlk"), std::nullopt);
}

TEST(ClientFolders, NothingIsCreated) {
  TempDir dir;
  Settings s = settings_of({{"XDG_CONFIG_HOME", (dir / "roaming").string()}});
  auto user = resolve_user_client_root(s.client_cache_root, s.roaming_app_data, kAppIdentifier);
  auto roots = resolve_client_roots(user, dir / "roaming" / "cfg", s.client_roots);
  (void)find_legacy_client(dir / "beside", "wotlk");
  (void)fallback_client_cache_root(s.client_cache_root);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The settings folder holds the session: created on the way to a client
// folder, it is owner-only; a client folder elsewhere leaves it alone.
#ifdef _WIN32
// On Windows "owner-only" is a protected access list granting only the
// current user; what is made inside inherits it.
TEST(ClientFolders, ClientFolderInsideTheSettingsFolderKeepsItOwnerOnly) {
  TempDir dir;
  const fs::path config = dir / "roaming" / L"Qelvärn-設定" / std::string(kAppIdentifier);
  ASSERT_TRUE(create_client_folder(config, config / "client-cache" / "wotlk").ok());
  EXPECT_TRUE(fs::is_directory(config / "client-cache" / "wotlk"));
  EXPECT_TRUE(testing::owner_only_access(config));
  // A folder elsewhere, or one whose name only starts like the settings
  // folder, creates no settings folder and keeps the inherited access.
  TempDir third;
  ASSERT_TRUE(create_client_folder(third / "cfg", third / "games" / "wotlk").ok());
  ASSERT_TRUE(create_client_folder(third / "cfg", third / "cfg-games" / "wotlk").ok());
  EXPECT_FALSE(fs::exists(third / "cfg"));
  EXPECT_FALSE(testing::owner_only_access(third / "cfg-games"));
  // A file in the way fails.
  testing::write_file(third / "file", "x");
  EXPECT_FALSE(create_client_folder(third / "cfg", third / "file" / "wotlk").ok());
}
#else
TEST(ClientFolders, ClientFolderInsideTheSettingsFolderKeepsItOwnerOnly) {
  const mode_t old_mask = ::umask(022);
  TempDir dir;
  const fs::path config = dir / "xdg" / std::string(kAppIdentifier);
  ASSERT_TRUE(create_client_folder(config, config / "client-cache" / "wotlk").ok());
  EXPECT_EQ(testing::mode_of(config) & 07777, 0700u);
  EXPECT_EQ(testing::mode_of(config / "client-cache" / "wotlk") & 07777, 0755u);
  // Spelled differently (a trailing separator, "." parts): still inside.
  TempDir other;
  const fs::path config2 = other / "cfg";
  ASSERT_TRUE(create_client_folder(config2.string() + "/", other / "." / "cfg" / "client-cache").ok());
  EXPECT_EQ(testing::mode_of(config2) & 07777, 0700u);
  // A folder elsewhere, or one whose name only starts like the settings
  // folder, creates no settings folder.
  TempDir third;
  ASSERT_TRUE(create_client_folder(third / "cfg", third / "games" / "wotlk").ok());
  ASSERT_TRUE(create_client_folder(third / "cfg", third / "cfg-games" / "wotlk").ok());
  EXPECT_FALSE(fs::exists(third / "cfg"));
  EXPECT_EQ(testing::mode_of(third / "cfg-games") & 07777, 0755u);
  // A file in the way fails.
  testing::write_file(third / "file", "x");
  EXPECT_FALSE(create_client_folder(third / "cfg", third / "file" / "wotlk").ok());
  ::umask(old_mask);
}
#endif

}  // namespace
}  // namespace qelvarn

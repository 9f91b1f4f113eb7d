#include "game/wow_launcher.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <tuple>

#include "state/settings.h"
#include "json/uuid.h"
#include "platform/file_info.h"
#include "platform/files.h"
#include "platform/path_bytes.h"
#include "platform/process.h"
#include "test_support.h"
#include "unit/links.h"
#include "game/wtf_snapshot.h"

namespace qelvarn {
namespace {
namespace fs = std::filesystem;
using model::Expansion;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A spawner that records what it was asked and can be slowed down.
class RecordingSpawner : public ProcessSpawner {
 public:
  rt::Task<AppStatus> spawn_game(fs::path exe, fs::path working_dir) override {
    int now = ++active;
    int seen = max_active.load();
    while (now > seen && !max_active.compare_exchange_weak(seen, now)) {
    }
    if (delay.count() > 0) co_await rt::sleep_for(delay);
    calls.push_back({exe, working_dir});
    --active;
    if (fail) co_return Err(AppError::wow_launcher("spawn Wow.exe failed: No such file or directory (os error 2)"));
    co_return Unit{};
  }
  std::vector<std::pair<fs::path, fs::path>> calls;
  std::atomic<int> active{0}, max_active{0};
  std::chrono::milliseconds delay{0};
  bool fail = false;
};

AppStatus launch(const ClientRoots& roots, ProcessSpawner& spawner, LaunchRequest req) {
  return rt::block_on([&]() -> rt::Task<std::optional<AppStatus>> {
    auto task = launch_wow_with(roots, spawner, std::move(req));
    co_return co_await std::move(task);
  }()).value();
}

// A wotlk client: Wow.exe, Data/enUS.
fs::path make_client(const fs::path& root) {
  write_file(root / "Wow.exe", "MZ");
  fs::create_directories(root / "Data" / "enUS");
  return root;
}

LaunchRequest request(Expansion e, std::string account, std::optional<model::Uuid> preset = std::nullopt) {
  LaunchRequest r;
  r.expansion = e;
  r.auth_host = "127.0.0.1";
  r.auth_port = 3724;
  r.account_name = std::move(account);
  r.preset_id = preset;
  return r;
}

TEST(WowLauncher, ClientRootByExpansion) {
  TempDir dir;
  ClientRoots roots{dir / "elsewhere" / "wotlk", dir / "users", dir / "config"};
  struct Case {
    std::string label;
    Expansion e;
    std::optional<std::string> vanilla, tbc;
    std::string expected;  // a path, or the error's display text
    bool ok;
  };
  for (const auto& c : std::vector<Case>{
           {"vanilla unset", Expansion::Vanilla, std::nullopt, std::nullopt,
            "orchestrator API error: QELVARN_VANILLA_ROOT not set (Phase F)", false},
           {"vanilla empty is the current folder", Expansion::Vanilla, "", std::nullopt, fs::current_path().string(), true},
           {"vanilla set", Expansion::Vanilla, "/games/vanilla", std::nullopt, "/games/vanilla", true},
           {"tbc empty", Expansion::Tbc, std::nullopt, "", (dir / "users" / "tbc").string(), true},
           {"tbc set", Expansion::Tbc, std::nullopt, "/games/tbc", "/games/tbc", true},
           {"wotlk", Expansion::Wotlk, std::nullopt, std::nullopt, (dir / "elsewhere" / "wotlk").string(), true},
       }) {
    SCOPED_TRACE(c.label);
    // The folders as start-up resolves them from the two settings.
    Settings settings =
        load_settings(testing::env_of({{"QELVARN_VANILLA_ROOT", c.vanilla}, {"QELVARN_TBC_ROOT", c.tbc}}));
    ClientRoots resolved = roots;
    resolved.tbc_root = settings.client_roots.tbc_root;
    resolved.vanilla_root = settings.client_roots.vanilla_root;
    auto r = client_root_for(resolved, c.e);
    ASSERT_EQ(r.ok(), c.ok);
    EXPECT_EQ(c.ok ? r->string() : r.error().display(), c.expected);
  }
}

TEST(WowLauncher, RealmlistForEachExpansion) {
  TempDir dir;
  for (Expansion e : {Expansion::Vanilla, Expansion::Tbc}) {
    fs::path root = dir / std::string(model::to_string(e));
    write_file(root / "realmlist.wtf", "set realmlist old.example\r\nset patchlist x\r\n");
    auto r = patch_realmlist(root, e, "logon.example", 8085);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(*r, std::vector<fs::path>{root / "realmlist.wtf"});
    EXPECT_EQ(read_file(root / "realmlist.wtf"), "set realmlist logon.example:8085\n");
    auto missing = patch_realmlist(dir / "nowhere", e, "h", 1);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(), "wow launcher error: client root not found at " + (dir / "nowhere").string());
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
  }

  fs::path wotlk = dir / "wotlk";
  fs::create_directories(wotlk / "Data" / "enUS");
  fs::create_directories(wotlk / "Data" / "frFR");
  fs::create_directories(wotlk / "Data" / "Interface");
  auto r = patch_realmlist(wotlk, Expansion::Wotlk, "10.0.0.5", 3724);
  ASSERT_TRUE(r.ok()) << r.error().display();
  std::set<fs::path> written(r->begin(), r->end());
  EXPECT_EQ(written, (std::set<fs::path>{wotlk / "Data/enUS/realmlist.wtf", wotlk / "Data/frFR/realmlist.wtf"}));
  EXPECT_EQ(read_file(wotlk / "Data/frFR/realmlist.wtf"), "set realmlist 10.0.0.5:3724\n");
  EXPECT_FALSE(fs::exists(wotlk / "realmlist.wtf"));
  EXPECT_FALSE(fs::exists(wotlk / "Data/Interface/realmlist.wtf"));

  // Nothing that counts as a locale folder.
  fs::path bad = dir / "bad";
  for (const char* n : {"Interface", "enus", "EN_US", "enUSx"}) fs::create_directories(bad / "Data" / n);
  write_file(bad / "Data" / "enUS", "a file");
  fs::create_directories(dir / "real-deDE");
  testing::make_symlink(dir / "real-deDE", bad / "Data" / "deDE", true);
  auto none = patch_realmlist(bad, Expansion::Wotlk, "h", 1);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().display(),
            "wow launcher error: no locale directory (enUS, frFR, deDE\xE2\x80\xA6) found under " + (bad / "Data").string());
  EXPECT_FALSE(fs::exists(dir / "real-deDE" / "realmlist.wtf"));
  for (const auto& e : fs::recursive_directory_iterator(bad)) EXPECT_NE(e.path().filename(), "realmlist.wtf");

  auto no_data = patch_realmlist(dir / "vanilla", Expansion::Wotlk, "h", 1);
  ASSERT_FALSE(no_data.ok());
  EXPECT_EQ(no_data.error().display(), "wow launcher error: Data/ directory not found at " + (dir / "vanilla" / "Data").string());
}

TEST(WowLauncher, TextWithLineBreaksNeverReachesGameFiles) {
  TempDir dir;
  fs::path root = make_client(dir / "wotlk");
  write_file(root / "WTF" / "Config.wtf", "SET gxWindow \"1\"\n");
  for (std::string bad : {std::string("host\nset realmlist evil"), std::string("host\r"), std::string("ho\0st", 5)}) {
    auto r = patch_realmlist(root, Expansion::Wotlk, bad, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "wow launcher error: auth host contains CR, LF or NUL");
    auto v = patch_realmlist(root, Expansion::Tbc, bad, 1);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().display(), "wow launcher error: auth host contains CR, LF or NUL");
    auto c = patch_config_wtf(root, bad);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().display(), "wow launcher error: account name contains CR, LF or NUL");
  }
  EXPECT_FALSE(fs::exists(root / "Data" / "enUS" / "realmlist.wtf"));
  EXPECT_FALSE(fs::exists(root / "realmlist.wtf"));
  EXPECT_EQ(read_file(root / "WTF" / "Config.wtf"), "SET gxWindow \"1\"\n");
}

TEST(WowLauncher, ConfigWtfAccountLine) {
  struct Case {
    std::string label;
    std::optional<std::string> before;  // nullopt: no file
    std::string account;
    std::string after;
  };
  const std::string line = "SET accountName \"hero\"";
  for (const auto& c : std::vector<Case>{
           {"no file, no WTF folder", std::nullopt, "hero", line + "\n"},
           {"CRLF lines stay CRLF", "SET a \"1\"\r\nSET b \"2\"\r\n", "hero",
            "SET a \"1\"\r\nSET b \"2\"\r\n" + line + "\r\n"},
           {"CRLF lines, account replaced in place", "SET accountName \"old\"\r\nSET b \"2\"", "hero",
            line + "\r\nSET b \"2\"\r\n"},
           {"indented old account replaced in place", "SET a \"1\"\n \t SET accountName \"old\"\nSET b \"2\"\n", "hero",
            "SET a \"1\"\n" + line + "\nSET b \"2\"\n"},
           {"no-break space before the account line", "\xC2\xA0SET accountName \"old\"\n", "hero", line + "\n"},
           {"every account line replaced", "SET accountName \"a\"\nX\nSET accountNameOld 1\n", "hero",
            line + "\nX\n" + line + "\n"},
           {"lower-case set does not match", "set accountName \"old\"\n", "hero", "set accountName \"old\"\n" + line + "\n"},
           {"last line without LF", "SET a \"1\"", "hero", "SET a \"1\"\n" + line + "\n"},
           {"a lone CR stays in its line", "SET a \"1\r2\"\n", "hero", "SET a \"1\r2\"\n" + line + "\n"},
           {"quotes are not escaped", "", "he\"ro", "SET accountName \"he\"ro\"\n"},
       }) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    if (c.before) write_file(dir / "WTF" / "Config.wtf", *c.before);
    auto r = patch_config_wtf(dir.path(), c.account);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(*r, dir / "WTF" / "Config.wtf");
    EXPECT_EQ(read_file(*r), c.after);
  }
  TempDir dir;
  auto empty = patch_config_wtf(dir / "client", "");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().display(), "wow launcher error: account name is empty");
  EXPECT_FALSE(fs::exists(dir / "client"));
}

// The rewrite changes the account line and nothing else about the file: its
// permission bits stay, and a link in its place that leads nowhere is an
// error, not a reason to put a new file there.
TEST(WowLauncher, ConfigWtfKeepsItsModeAndItsLink) {
  TempDir dir;
  const fs::path file = dir / "WTF" / "Config.wtf";
  write_file(file, "SET a \"1\"\n");
#ifdef _WIN32
  if (!testing::can_make_symlinks(dir.path()))
    GTEST_SKIP() << "permission bits are POSIX ones, and " << testing::kNoSymlinks;
#else
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(patch_config_wtf(dir.path(), "hero").ok());
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::permissions(file, fs::perms::owner_all | fs::perms::others_read);
  ASSERT_TRUE(patch_config_wtf(dir.path(), "hero").ok());
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::others_read);
#endif

  fs::remove(file);
  ASSERT_TRUE(testing::make_symlink(dir / "elsewhere" / "Config.wtf", file));
  auto dangling = patch_config_wtf(dir.path(), "hero");
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error().display(), "io error: " + testing::os_error_text(ENOENT, 2 /* ERROR_FILE_NOT_FOUND */));
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

// Players make realmlist.wtf (and Config.wtf) read-only: a launch still
// writes both, and each keeps the read-only state it had. (On Windows the
// read-only attribute; a rename over a read-only file is refused there,
// which the platform layer checks under Wine too.)
TEST(WowLauncher, ReadOnlyGameFilesAreWrittenAndStayReadOnly) {
  auto set_read_only = [](const fs::path& p, bool on) {
#ifdef _WIN32
    ASSERT_TRUE(::SetFileAttributesW(p.c_str(), on ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL));
#else
    fs::permissions(p, on ? fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read
                          : fs::perms::owner_read | fs::perms::owner_write);
#endif
  };
  auto read_only = [](const fs::path& p) {
#ifdef _WIN32
    const DWORD attributes = ::GetFileAttributesW(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
#else
    return (fs::status(p).permissions() & fs::perms::owner_write) == fs::perms::none;
#endif
  };
  for (bool config_read_only : {true, false}) {
    SCOPED_TRACE(config_read_only);
    TempDir dir;
    const fs::path root = dir / "vanilla";
    write_file(root / "Wow.exe", "MZ");
    fs::create_directories(root / "Data");
    write_file(root / "realmlist.wtf", "set realmlist old\r\n");
    write_file(root / "WTF" / "Config.wtf", "SET accountName \"old\"\r\nSET gxWindow \"1\"\r\n");
    set_read_only(root / "realmlist.wtf", true);
    set_read_only(root / "WTF" / "Config.wtf", config_read_only);
    ClientRoots roots{dir / "wotlk", dir / "users", dir / "config"};
    roots.vanilla_root = root;
    RecordingSpawner spawner;
    auto r = launch(roots, spawner, request(Expansion::Vanilla, "Hero"));
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(read_file(root / "realmlist.wtf"), "set realmlist 127.0.0.1:3724\n");
    EXPECT_EQ(read_file(root / "WTF" / "Config.wtf"), "SET accountName \"Hero\"\r\nSET gxWindow \"1\"\r\n");
    EXPECT_TRUE(read_only(root / "realmlist.wtf"));
    EXPECT_EQ(read_only(root / "WTF" / "Config.wtf"), config_read_only);
    std::size_t entries = 0;
    for (auto it = fs::directory_iterator(root); it != fs::directory_iterator(); ++it) ++entries;
    EXPECT_EQ(entries, 4u) << "no temporary file is left";
    set_read_only(root / "realmlist.wtf", false);
    set_read_only(root / "WTF" / "Config.wtf", false);
  }
}

// A Config.wtf that is there but cannot be read is never taken for an empty
// one: the step fails with the I/O error and whatever stands there is left
// as it was (a read as root cannot be refused by permissions, so each case
// plants something else that no read gets through).
TEST(WowLauncher, UnreadableConfigWtfIsKept) {
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> plant;
    std::string error;  // the display text's start
  };
  const std::string head = "SET gxWindow \"1\"\nSET accountName \"old\"\n";
  const std::vector<Case> cases = {
      {"a folder in its place", [](const fs::path& f) { fs::create_directories(f / "inside"); },
       "io error: " + testing::os_error_text(EISDIR, 5 /* ERROR_ACCESS_DENIED */)},
#ifndef _WIN32
      {"a FIFO in its place (no writer: a read would wait for ever)",
       [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); }, "io error: not a regular file"},
      {"a link that loops", [](const fs::path& f) { fs::create_symlink(f.filename(), f); },
       "io error: Too many levels of symbolic links (os error 40)"},
#else
      // Windows: the game holds it open and shares no reading.
      {"a file the running game holds", [&](const fs::path& f) { write_file(f, head); },
       "io error: " + testing::os_error_text(0, 32 /* ERROR_SHARING_VIOLATION */)},
#endif
      {"a file far larger than any settings file",
       [&](const fs::path& f) {
         write_file(f, head);
         fs::resize_file(f, 64 * 1024 * 1024 + 1);  // sparse: nothing is written
       },
       "io error: file is larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ClientRoots roots{make_client(dir / "wotlk"), dir / "users", dir / "config"};
    const fs::path file = roots.wotlk_root / "WTF" / "Config.wtf";
    fs::create_directories(file.parent_path());
    c.plant(file);
#ifdef _WIN32
    std::unique_ptr<testing::HeldOpen> held;
    if (c.label == "a file the running game holds") held = std::make_unique<testing::HeldOpen>(file, false);
    const auto before = std::make_tuple(platform::file_id(file), fs::is_directory(file),
                                        fs::is_directory(file) ? 0 : fs::file_size(file));
#else
    struct stat before {};
    ASSERT_EQ(lstat(file.c_str(), &before), 0);
#endif

    auto patched = patch_config_wtf(roots.wotlk_root, "hero");
    ASSERT_FALSE(patched.ok());
    EXPECT_EQ(patched.error().display().rfind(c.error, 0), 0u) << patched.error().display();
    // The launch stops at this step and starts nothing.
    RecordingSpawner spawner;
    auto launched = launch(roots, spawner, request(Expansion::Wotlk, "hero"));
    ASSERT_FALSE(launched.ok());
    EXPECT_EQ(launched.error().display(), patched.error().display());
    EXPECT_TRUE(spawner.calls.empty());

#ifdef _WIN32
    held.reset();
    const auto after = std::make_tuple(platform::file_id(file), fs::is_directory(file),
                                       fs::is_directory(file) ? 0 : fs::file_size(file));
    EXPECT_EQ(after, before) << "not replaced";
    if (!fs::is_directory(file)) {
#else
    struct stat after {};
    ASSERT_EQ(lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "not replaced";
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISREG(after.st_mode)) {
#endif
      std::string start(head.size(), '\0');
      std::ifstream in(file, std::ios::binary);
      in.read(start.data(), static_cast<std::streamsize>(start.size()));
      EXPECT_EQ(start, head);
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Config.wtf"}) << "no temporary file is left";
  }
}

// Game files are replaced whole: a write that cannot finish leaves the old
// content, and a link planted at the name is replaced, never written through.
TEST(WowLauncher, GameFilesAreReplacedWhole) {
  TempDir dir;
  fs::path root = make_client(dir / "wotlk");
  write_file(dir / "outside.txt", "not a game file");
  testing::make_symlink(dir / "outside.txt", root / "Data" / "enUS" / "realmlist.wtf");
  write_file(root / "WTF" / "Config.wtf", "SET a \"1\"\n");
#ifdef _WIN32
  {
    // While the game holds Config.wtf open, the rewrite fails with the
    // system's text and the file stays as it was.
    testing::HeldOpen held(root / "WTF" / "Config.wtf");
    ASSERT_TRUE(held.held());
    auto refused = patch_config_wtf(root, "hero");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(), "io error: " + testing::os_error_text(0, 5 /* ERROR_ACCESS_DENIED */));
    EXPECT_EQ(read_file(root / "WTF" / "Config.wtf"), "SET a \"1\"\n");
    EXPECT_EQ(testing::dir_names(root / "WTF"), std::vector<std::string>{"Config.wtf"});
  }
#endif
  ASSERT_TRUE(patch_realmlist(root, Expansion::Wotlk, "h", 1).ok());
  ASSERT_TRUE(patch_config_wtf(root, "hero").ok());
  EXPECT_EQ(read_file(dir / "outside.txt"), "not a game file");
  EXPECT_FALSE(fs::is_symlink(root / "Data" / "enUS" / "realmlist.wtf"));
  EXPECT_EQ(read_file(root / "Data" / "enUS" / "realmlist.wtf"), "set realmlist h:1\n");
  EXPECT_EQ(read_file(root / "WTF" / "Config.wtf"), "SET a \"1\"\nSET accountName \"hero\"\n");
}

const model::Uuid kPreset = *json::parse_uuid("33333333-3333-4333-8333-333333333333");

TEST(WowLauncher, LaunchPatchesRotatesAndStarts) {
  TempDir dir;
  ClientRoots roots{make_client(dir / "users" / "wotlk"), dir / "users", dir / "config"};
  fs::path root = roots.wotlk_root;
  write_file(dir / "config" / "preset-wtf" / kPreset.to_string() / "macros-cache.txt", "preset macros");
  RecordingSpawner spawner;
  LogCapture logs;
  auto r = launch(roots, spawner, request(Expansion::Wotlk, "Hero", kPreset));
  ASSERT_TRUE(r.ok()) << r.error().display();
  ASSERT_EQ(spawner.calls.size(), 1u);
  EXPECT_EQ(spawner.calls[0].first, root / "Wow.exe");
  EXPECT_EQ(spawner.calls[0].second, root);
  EXPECT_EQ(read_file(root / "Data" / "enUS" / "realmlist.wtf"), "set realmlist 127.0.0.1:3724\n");
  EXPECT_EQ(read_file(root / "WTF" / "Config.wtf"), "SET accountName \"Hero\"\n");
  EXPECT_EQ(read_file(root / "WTF/Account/HERO/AzerothCore/Hero/macros-cache.txt"), "preset macros");
  auto marker = read_active_preset(active_preset_path(dir / "config"));
  ASSERT_TRUE(marker.ok() && marker->has_value());
  EXPECT_EQ((*marker)->preset_id, kPreset);

  std::vector<std::string> messages;
  for (const auto& rec : logs.records())
    if (rec.target == "qelvarn_lib::wow_launcher") messages.push_back(rec.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"realmlist.wtf patched", "Config.wtf patched", "Wow.exe spawned"}));
  for (const auto& rec : logs.records())
    if (rec.message == "realmlist.wtf patched") {
      ASSERT_EQ(rec.fields.size(), 2u);
      EXPECT_EQ(rec.fields[0].value, "[" + log::quoted((root / "Data" / "enUS" / "realmlist.wtf").string()) + "]");
      EXPECT_EQ(rec.fields[1].value, "wotlk");
    }
}

TEST(WowLauncher, LaunchFailures) {
  TempDir dir;
  struct Case {
    std::string label;
    std::function<void(const fs::path& root)> setup;
    LaunchRequest req;
    std::string error;  // display text; empty: success
    bool spawned;
    bool realmlist_written;
  };
  std::vector<Case> cases = {
      {"a folder named Wow.exe",
       [](const fs::path& root) { fs::create_directories(root / "Wow.exe"); fs::create_directories(root / "Data/enUS"); },
       request(Expansion::Wotlk, "hero", kPreset), "wow launcher error: Wow.exe not found at {root}/Wow.exe", false, false},
      {"no Data folder", [](const fs::path& root) { write_file(root / "Wow.exe", "MZ"); },
       request(Expansion::Wotlk, "hero", kPreset), "wow launcher error: Data/ directory not found at {root}/Data", false, false},
      {"empty account without preset", [](const fs::path& root) { make_client(root); },
       request(Expansion::Wotlk, "", std::nullopt), "wow launcher error: account name is empty", false, true},
      {"spawn fails", [](const fs::path& root) { make_client(root); }, request(Expansion::Wotlk, "hero", std::nullopt),
       "wow launcher error: spawn Wow.exe failed: No such file or directory (os error 2)", true, true},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path base = dir / std::to_string(n++);
    ClientRoots roots{base / "wotlk", base / "users", base / "config"};
    fs::create_directories(roots.wotlk_root);
    c.setup(roots.wotlk_root);
    RecordingSpawner spawner;
    spawner.fail = c.label == "spawn fails";
    auto r = launch(roots, spawner, c.req);
    std::string expected = c.error;
    if (auto at = expected.find("{root}/"); at != std::string::npos)
      expected = expected.substr(0, at) + (roots.wotlk_root / expected.substr(at + 7)).string();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), expected);
    EXPECT_EQ(spawner.calls.size(), c.spawned ? 1u : 0u);
    EXPECT_EQ(fs::exists(roots.wotlk_root / "Data/enUS/realmlist.wtf"), c.realmlist_written);
    // Nothing reached the snapshot side before the client checks passed.
    if (!c.realmlist_written) EXPECT_FALSE(fs::exists(base / "config"));
  }

  // vanilla without its root: the Api error, nothing touched.
  RecordingSpawner spawner;
  auto r = launch(ClientRoots{dir / "w", dir / "u", dir / "c"}, spawner, request(Expansion::Vanilla, "hero", kPreset));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "orchestrator API error: QELVARN_VANILLA_ROOT not set (Phase F)");
  EXPECT_FALSE(fs::exists(dir / "c"));
}

TEST(WowLauncher, BrokenMarkerOnlyWarns) {
  TempDir dir;
  ClientRoots roots{make_client(dir / "wotlk"), dir / "users", dir / "config"};
  write_file(dir / "config" / "active_preset.json", "{oops");
  RecordingSpawner spawner;
  LogCapture logs;
  auto r = launch(roots, spawner, request(Expansion::Wotlk, "hero", kPreset));
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(spawner.calls.size(), 1u);
  bool warned = false;
  for (const auto& rec : logs.records())
    if (rec.level == log::Level::Warn &&
        rec.message == "WTF snapshot rotate failed \xE2\x80\x94 launch continues with existing folder") {
      warned = true;
      ASSERT_EQ(rec.fields.size(), 1u);
      EXPECT_EQ(rec.fields[0].name, "error");
      EXPECT_EQ(rec.fields[0].value.rfind("wow launcher error: parse active_preset.json: ", 0), 0u) << rec.fields[0].value;
    }
  EXPECT_TRUE(warned);
  EXPECT_EQ(read_file(dir / "config" / "active_preset.json"), "{oops");
}

TEST(WowLauncher, LaunchesRunOneAtATime) {
  TempDir dir;
  ClientRoots roots{make_client(dir / "wotlk"), dir / "users", dir / "config"};
  RecordingSpawner spawner;
  spawner.delay = std::chrono::milliseconds(150);
  std::atomic<int> done{0};
  // Coroutine state as parameters: a lambda's captures would not outlive it.
  auto one = [](ClientRoots roots, RecordingSpawner* spawner, int i, std::atomic<int>* done) -> rt::Task<void> {
    auto task = launch_wow_with(roots, *spawner, request(Expansion::Wotlk, "hero" + std::to_string(i), kPreset));
    auto r = co_await std::move(task);
    EXPECT_TRUE(r.ok());
    ++*done;
  };
  for (int i = 0; i < 3; ++i) rt::spawn(one(roots, &spawner, i, &done));
  ASSERT_TRUE(testing::wait_for([&] { return done == 3; }));
  EXPECT_EQ(spawner.calls.size(), 3u);
  EXPECT_EQ(spawner.max_active, 1);
}

TEST(WowLauncher, RealProcessStartsInTheClientFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "the stand-in game here is a shell script; the Windows start is the process tests' subject";
#endif
  TempDir dir;
  ClientRoots roots{dir / "wotlk", dir / "users", dir / "config"};
  fs::create_directories(roots.wotlk_root / "Data" / "enUS");
  // The stand-in game records its arguments and working folder.
  fs::path exe = roots.wotlk_root / "Wow.exe";
  write_file(exe, "#!/bin/sh\necho \"$#:$*\" > \"$PWD/args.txt.tmp\"\npwd > \"$PWD/cwd.txt.tmp\"\n"
                  "mv \"$PWD/args.txt.tmp\" \"$PWD/args.txt\"; mv \"$PWD/cwd.txt.tmp\" \"$PWD/cwd.txt\"\n");
  fs::permissions(exe, fs::perms::owner_all);
  auto spawner = platform::default_process_spawner();  // no launcher prefix
  auto r = launch(roots, *spawner, request(Expansion::Wotlk, "hero"));
  ASSERT_TRUE(r.ok()) << r.error().display();
  ASSERT_TRUE(testing::wait_for([&] { return fs::exists(roots.wotlk_root / "cwd.txt"); }));
  EXPECT_EQ(read_file(roots.wotlk_root / "args.txt"), "0:\n");
  EXPECT_EQ(read_file(roots.wotlk_root / "cwd.txt"), fs::canonical(roots.wotlk_root).string() + "\n");
}

}  // namespace
}  // namespace qelvarn

namespace qelvarn {
namespace {

// Client folders deeper than Windows' classic path limit (the folder itself
// longer than 260 characters, or only its character folder): both launches
// write the game files, and each settings rotation keeps the other preset's
// settings. Set up and read through the platform layer, which works on deep
// paths everywhere.
std::string read_or_error(const fs::path& p) {
  auto read = platform::read_file(p);
  return read ? *read : "<" + read.error().display() + ">";
}

// Everything below `dir`: each relative name (UTF-8, '/' between parts) with
// a file's content, or "<folder>".
std::map<std::string, std::string> contents_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out[platform::path_to_utf8(e.path().lexically_relative(dir))] = e.is_directory() ? "<folder>" : read_file(e.path());
  }
  return out;
}

// The names directly in `dir`.
std::vector<fs::path> names_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// The process's working folder moved to `dir` for the scope.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~WorkingFolder() { fs::current_path(old_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path old_;
};

// The account name becomes two folder names below the client's WTF/Account.
// A name the system does not take as one folder name is refused before any
// folder is touched, and the launch answers the error: on Windows "C:" is
// the working folder when that lies on drive C (joined to a path it replaces
// it), "D:" drive D's, "a:b" an alternate data stream, CON and nul.txt
// devices, and a trailing dot or space is dropped. Elsewhere those are
// ordinary names, folders inside the client like any other.
TEST(WowLauncher, AccountNamesThatAreNotFolderNamesHereAreRefused) {
  const bool windows = platform::windows_file_names();
  TempDir work;  // the working folder meanwhile, on drive C on Windows
#ifdef _WIN32
  ASSERT_EQ(fs::absolute(work.path()).root_name(), fs::path(L"C:")) << work.path();
#endif
  WorkingFolder in_work(work.path());
  const std::vector<fs::path> drive_c_before = windows ? names_in(L"C:\\") : std::vector<fs::path>{};

  // Client folders on the working folder's drive, and, where Wine shows the
  // Linux root as drive Z, on another drive.
  TempDir on_c;
  std::vector<fs::path> bases{on_c.path()};
#ifdef _WIN32
  struct RemovedAtEnd {
    fs::path dir;
    ~RemovedAtEnd() {
      std::error_code ec;
      if (!dir.empty()) fs::remove_all(dir, ec);
    }
  } other_drive;
  if (fs::is_directory(L"Z:\\tmp")) {
    other_drive.dir = fs::path(L"Z:\\tmp") / ("qelvarn-test-" + std::to_string(std::random_device{}()));
    ASSERT_TRUE(fs::create_directory(other_drive.dir));
    bases.push_back(other_drive.dir);
  }
#endif
  const std::string not_plain = "wow launcher error: account name is not a plain folder name: ";
  struct Case {
    std::string account;
    bool refused_on_windows;
    std::string error_everywhere = {};  // refused on every system with this error
  };
  const std::vector<Case> cases = {
      {"C:", true},    {"D:", true},         {"a:b", true},       {"CON", true},
      {"nul.txt", true}, {"name.", true},    {"name ", true},     {"COM1.log", true},
      {"a|b", true},   {"Jos\xC3\xA9", false}, {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", false},  // José, Иван
      {"ana", false},  {"Ana-2", false},     {"a.b", false},
      {"..", true, not_plain + ".."},        {"a/b", true, not_plain + "a/b"},
      {"a\nb", true, "wow launcher error: account name contains CR, LF or NUL"},
      {"", true, "wow launcher error: account name is empty"},
  };
  int n = 0;
  for (const fs::path& base : bases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(platform::path_to_utf8(base) + " account \"" + c.account + "\"");
      const fs::path place = base / std::to_string(n++);
      ClientRoots roots{make_client(place / "wotlk"), place / "users", place / "config"};
      const fs::path root = roots.wotlk_root;
      write_file(root / "WTF" / "Account" / "OTHER" / "AzerothCore" / "other" / "keep.txt", "another account's");
      write_file(root / "WTF" / "Account" / "AzerothCore" / "keep.txt", "an account named AzerothCore");
      write_file(root / "WTF" / "Config.wtf", "SET accountName \"other\"\n");
      write_file(roots.config_dir / "preset-wtf" / kPreset.to_string() / "macros-cache.txt", "preset macros");
      const auto wtf_before = contents_of(root / "WTF");
      const auto config_before = contents_of(roots.config_dir);
      RecordingSpawner spawner;
      auto r = launch(roots, spawner, request(Expansion::Wotlk, c.account, kPreset));
      if (!c.error_everywhere.empty() || (windows && c.refused_on_windows)) {
        EXPECT_EQ(r ? "ok" : r.error().display(), c.error_everywhere.empty() ? not_plain + c.account : c.error_everywhere);
        EXPECT_TRUE(spawner.calls.empty());
        EXPECT_EQ(contents_of(root / "WTF"), wtf_before);
        EXPECT_EQ(contents_of(roots.config_dir), config_before);
        EXPECT_FALSE(fs::exists(root / "Data" / "enUS" / "realmlist.wtf"));
      } else {
        EXPECT_TRUE(r.ok()) << r.error().display();
        EXPECT_EQ(spawner.calls.size(), 1u);
        std::string upper = c.account;
        for (char& ch : upper)
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        const fs::path chr = root / "WTF" / "Account" / platform::path_from_utf8(upper) / "AzerothCore" /
                             platform::path_from_utf8(c.account);
        EXPECT_EQ(read_file(chr / "macros-cache.txt"), "preset macros");
        EXPECT_EQ(read_file(root / "WTF" / "Account" / "AzerothCore" / "keep.txt"), "an account named AzerothCore");
        EXPECT_EQ(read_file(root / "WTF" / "Account" / "OTHER" / "AzerothCore" / "other" / "keep.txt"),
                  "another account's");
      }
      // Nothing made or removed outside the client's and the config folders.
      EXPECT_EQ(names_in(place), (std::vector<fs::path>{"config", "wotlk"}));
      EXPECT_EQ(contents_of(work.path()), (std::map<std::string, std::string>{}));
      if (windows) EXPECT_EQ(names_in(L"C:\\"), drive_c_before);
    }
  }
}

#ifdef _WIN32
// A client folder written with the long-path prefix ("\\?\C:\...") is
// accepted as the folder it names.
TEST(WowLauncher, ClientRootWithTheLongPathPrefix) {
  TempDir dir;
  const fs::path root = fs::absolute(dir / "wotlk");
  ASSERT_TRUE(platform::create_dirs(root / "Data" / "enUS", platform::kSharedFolder).ok());
  ASSERT_TRUE(platform::write_file_replacing(root / "Wow.exe", "MZ", platform::kSharedFile).ok());
  const std::u8string prefixed = fs::path(L"\\\\?\\" + root.native()).u8string();
  Settings settings = load_settings(testing::env_of({{"QELVARN_CLIENT_ROOT", std::string(prefixed.begin(), prefixed.end())}}));
  ASSERT_TRUE(settings.client_roots.wotlk_root.has_value());
  EXPECT_EQ(*settings.client_roots.wotlk_root, root);
  ClientRoots roots = resolve_client_roots(dir / "users", dir / "config", settings.client_roots);
  RecordingSpawner spawner;
  LogCapture logs;
  for (const model::Uuid& preset : {kPreset, kPreset}) {
    auto r = launch(roots, spawner, request(Expansion::Wotlk, "Hero", preset));
    ASSERT_TRUE(r.ok()) << r.error().display();
  }
  EXPECT_EQ(read_file(dir / "wotlk" / "Data" / "enUS" / "realmlist.wtf"), "set realmlist 127.0.0.1:3724\n");
  EXPECT_EQ(read_file(dir / "wotlk" / "WTF" / "Config.wtf"), "SET accountName \"Hero\"\n");
  for (const auto& rec : logs.records()) EXPECT_NE(rec.level, log::Level::Warn) << rec.message << " " << (rec.fields.empty() ? "" : rec.fields[0].value);
}
#endif

TEST(WowLauncher, DeepClientFolders) {
  const model::Uuid other = *json::parse_uuid("22222222-2222-4222-8222-222222222222");
  for (std::size_t root_length : {235u, 300u}) {
    SCOPED_TRACE(root_length);
    TempDir dir;
    fs::path root = dir / "c";
    while (root.native().size() + 1 < root_length)
      root /= std::string(std::min<std::size_t>(40, root_length - root.native().size() - 1), 'd');
    ASSERT_TRUE(platform::create_dirs(root / "Data" / "enUS", platform::kSharedFolder).ok());
    ASSERT_TRUE(platform::write_file_replacing(root / "Wow.exe", "MZ", platform::kSharedFile).ok());
    ClientRoots roots{root, dir / "users", dir / "config"};
    RecordingSpawner spawner;
    LogCapture logs;
    const fs::path chr = root / "WTF/Account/HERO/AzerothCore/Hero";
    const fs::path chr_file = chr / "SavedVariables" / "Addon.lua";
    for (const auto& [preset, content] : std::vector<std::pair<model::Uuid, std::string>>{
             {kPreset, "first"}, {other, "second"}, {kPreset, ""}, {other, ""}}) {
      auto r = launch(roots, spawner, request(Expansion::Wotlk, "Hero", preset));
      ASSERT_TRUE(r.ok()) << r.error().display();
      EXPECT_EQ(read_or_error(root / "Data" / "enUS" / "realmlist.wtf"),
                "set realmlist 127.0.0.1:3724\n");
      EXPECT_EQ(read_or_error(root / "WTF" / "Config.wtf"), "SET accountName \"Hero\"\n");
      if (content.empty()) {
        // Each preset's own settings came back.
        EXPECT_EQ(read_or_error(chr_file), preset == kPreset ? "first" : "second");
      } else {
        ASSERT_TRUE(platform::create_dirs(chr_file.parent_path(), platform::kSharedFolder).ok());
        ASSERT_TRUE(platform::write_file_replacing(chr_file, content, platform::kSharedFile).ok());
      }
    }
    for (const auto& rec : logs.records())
      EXPECT_NE(rec.level, log::Level::Warn) << rec.message << " " << (rec.fields.empty() ? "" : rec.fields[0].value);
  }
}

}  // namespace
}  // namespace qelvarn

#include "game/wtf_snapshot.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <future>

#include <functional>
#include <memory>
#include <tuple>

#include <nlohmann/json.hpp>

#include "json/uuid.h"
#include "platform/path_bytes.h"
#include "unit/uuid_text.h"
#include "test_support.h"
#include "unit/links.h"

namespace qelvarn {
namespace {
namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using testing::uuid;
const model::Uuid P1 = uuid("11111111-1111-4111-8111-111111111111");
const model::Uuid P2 = uuid("22222222-2222-4222-8222-222222222222");

// Sets the last-write time of `p` (not following links).
void set_mtime(const fs::path& p, std::int64_t secs) {
#ifdef _WIN32
  HANDLE h = ::CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << p;
  ULARGE_INTEGER ticks;
  ticks.QuadPart = static_cast<ULONGLONG>((secs + 11644473600LL) * 10000000LL);
  const FILETIME when{ticks.LowPart, ticks.HighPart};
  const BOOL set = ::SetFileTime(h, nullptr, nullptr, &when);
  ::CloseHandle(h);
  ASSERT_TRUE(set) << p;
#else
  timespec ts[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
#endif
}
void set_tree_mtime(const fs::path& dir, std::int64_t secs) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) set_mtime(e.path(), secs);
}

struct Fixture {
  TempDir dir;
  WtfSnapshotContext ctx{dir / "config", dir / "client", "PLAYER", "AzerothCore", "player"};
  fs::path chr() const { return character_wtf_dir(ctx); }
  fs::path snap(const model::Uuid& id) const { return preset_snapshot_dir(ctx, id); }
  fs::path marker() const { return active_preset_path(ctx.config_dir); }
  // A marker as a rotation writes it: naming this fixture's character folder.
  void mark(const model::Uuid& id, std::int64_t t) {
    ActivePreset active{id, t};
    record_character_dir(active, chr());
    ASSERT_TRUE(write_active_preset(marker(), active).ok());
  }
  std::optional<ActivePreset> read_marker() const { return *read_active_preset(marker()); }
  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    if (fs::exists(ctx.config_dir / "preset-wtf"))
      for (const auto& e : fs::directory_iterator(ctx.config_dir / "preset-wtf"))
        if (e.path().filename().string().rfind("backup-", 0) == 0) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The backups holding a file `name` with exactly `content`.
  int backups_with(const std::string& name, const std::string& content) const {
    int n = 0;
    for (const auto& b : backups())
      if (fs::exists(b / name) && read_file(b / name) == content) ++n;
    return n;
  }
};

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

using testing::tree;

TEST(WtfSnapshot, PathsAndMarkerForm) {
  Fixture f;
  EXPECT_EQ(f.chr(), f.dir / "client/WTF/Account/PLAYER/AzerothCore/player");
  EXPECT_EQ(f.snap(P1), f.dir / "config/preset-wtf/11111111-1111-4111-8111-111111111111");
  // Without a known folder the marker keeps its two-key form.
  ASSERT_TRUE(write_active_preset(f.marker(), {P1, 1700000000}).ok());
  EXPECT_EQ(read_file(f.marker()),
            "{\n  \"preset_id\": \"11111111-1111-4111-8111-111111111111\",\n  \"started_at\": 1700000000\n}");
  EXPECT_EQ(f.read_marker(), (ActivePreset{P1, 1700000000}));
  // The folder is an extra, last key; readers that know only the first two
  // skip it, as this one skips keys it does not know.
  f.mark(P1, 1700000000);
  const std::string chr_text = (f.dir / "client" / "WTF" / "Account" / "PLAYER" / "AzerothCore" / "player").string();
  EXPECT_EQ(recorded_character_dir(*f.read_marker()), f.chr());
  EXPECT_EQ(read_file(f.marker()), "{\n  \"preset_id\": \"11111111-1111-4111-8111-111111111111\",\n  \"started_at\": "
                                   "1700000000,\n  \"character_dir\": " + nlohmann::json(chr_text).dump() + "\n}");
  EXPECT_EQ(f.read_marker(), (ActivePreset{P1, 1700000000, chr_text}));
  // Undeclared keys are ignored; both keys are required.
  write_file(f.marker(), R"({"extra": 1, "started_at": 5, "preset_id": "11111111111141118111111111111111"})");
  EXPECT_EQ(f.read_marker(), (ActivePreset{P1, 5}));
  EXPECT_EQ(recorded_character_dir(*f.read_marker()), std::nullopt);

  // A folder whose name is not UTF-8 is recorded byte for byte, escaped, in a
  // key of its own: a reader that knows only "character_dir" finds no
  // folder there.
  // (On Windows: an unpaired surrogate, recorded in generalised UTF-8.)
#ifdef _WIN32
  f.ctx.client_root = f.dir / std::wstring(L"cli%ent-\xDC80\x01");
  const fs::path escaped_root = f.dir / "cli%25ent-%ED%B2%80%01";
#else
  f.ctx.client_root = f.dir / "cli%ent-\xff\x01";
  const fs::path escaped_root = f.dir / "cli%25ent-%FF%01";
#endif
  f.mark(P1, 1700000000);
  const std::string escaped = (escaped_root / "WTF" / "Account" / "PLAYER" / "AzerothCore" / "player").string();
  EXPECT_EQ(read_file(f.marker()), "{\n  \"preset_id\": \"11111111-1111-4111-8111-111111111111\",\n  \"started_at\": "
                                   "1700000000,\n  \"character_dir_bytes\": " + nlohmann::json(escaped).dump() + "\n}");
  EXPECT_EQ(recorded_character_dir(*f.read_marker()), f.chr());
  for (const char* bad : {"%", "%F", "%GG"}) {
    ActivePreset odd{P1, 1, "", std::string("/x") + bad};
    EXPECT_EQ(recorded_character_dir(odd), std::nullopt) << bad;
  }
  fs::remove(f.marker());
  EXPECT_EQ(f.read_marker(), std::nullopt);
}

// Account names outside ASCII name their folders as the text says (on
// Windows through UTF-16, never the ANSI code page).
TEST(WtfSnapshot, AccountNamesOutsideAsciiNameTheirFolders) {
  Fixture f;
  f.ctx.account_name = "Jos\xC3\xA9";   // José
  f.ctx.account_upper = "JOS\xC3\xA9";  // upper-cased in ASCII only
  EXPECT_EQ(f.chr(), f.dir / "client" / "WTF" / "Account" / fs::path(u8"JOSé") / "AzerothCore" / fs::path(u8"José"));
  write_file(f.snap(P1) / "a.txt", "P1");
  ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P1).ok());
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(f.dir / "client" / "WTF" / "Account")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<fs::path>{fs::path(u8"JOSé")});
  EXPECT_EQ(read_file(f.dir / "client" / "WTF" / "Account" / fs::path(u8"JOSé") / "AzerothCore" / fs::path(u8"José") / "a.txt"),
            "P1");
}

TEST(WtfSnapshot, FirstRotationKeepsAForeignFolderAsBackup) {
  Fixture f;
  write_file(f.chr() / "config-cache.wtf", "user's own settings");
  write_file(f.snap(P1) / "macros-cache.txt", "P1 macros");
  LogCapture logs;
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P1).ok());

  auto backups = f.backups();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file(backups[0] / "config-cache.wtf"), "user's own settings");
  EXPECT_FALSE(fs::exists(f.chr() / "config-cache.wtf"));
  EXPECT_EQ(read_file(f.chr() / "macros-cache.txt"), "P1 macros");
  auto m = f.read_marker();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->preset_id, P1);
  EXPECT_GE(m->started_at, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
  EXPECT_FALSE(logs.contains(log::Level::Info, "WTF snapshot captured from char folder"));
  EXPECT_TRUE(logs.contains(log::Level::Info, "WTF snapshot restored to char folder"));
}

TEST(WtfSnapshot, CaptureWhateverDiffersFromTheSnapshot) {
  const std::int64_t t = 1700000000;
  struct Case {
    std::string label;
    std::int64_t newest;  // last-write time of the changed file
    bool captured;
  };
  // The folder differs from the snapshot in every case: file dates never
  // decide to capture less.
  for (const auto& c : std::vector<Case>{{"untouched since the marker", t - 100, true},
                                         {"changed in the marker's second", t, true},
                                         {"changed a second later", t + 1, true}}) {
    SCOPED_TRACE(c.label);
    Fixture f;
    // P1's settings were put in place at t; P2 is launched now.
    write_file(f.snap(P1) / "old-only.txt", "kept in the snapshot");
    write_file(f.snap(P1) / "bindings.wtf", "old bindings");
    write_file(f.chr() / "bindings.wtf", "new bindings");
    write_file(f.chr() / "sub" / "deep.txt", "deep");
    set_tree_mtime(f.chr(), t - 100);
    set_mtime(f.chr() / "sub" / "deep.txt", c.newest);
    write_file(f.snap(P2) / "p2.txt", "P2");
    f.mark(P1, t);

    LogCapture logs;
    ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P2).ok());
    EXPECT_EQ(read_file(f.snap(P1) / "bindings.wtf"), c.captured ? "new bindings" : "old bindings");
    EXPECT_EQ(fs::exists(f.snap(P1) / "sub" / "deep.txt"), c.captured);
    EXPECT_EQ(read_file(f.snap(P1) / "old-only.txt"), "kept in the snapshot");
    EXPECT_EQ(logs.contains(log::Level::Info, "WTF snapshot captured from char folder"), c.captured);
    if (c.captured) {
      for (const auto& r : logs.records())
        if (r.message == "WTF snapshot captured from char folder") {
          ASSERT_EQ(r.fields.size(), 1u);
          EXPECT_EQ(r.fields[0].name, "preset_id");
          EXPECT_EQ(r.fields[0].value, P1.to_string());
        }
    }
    // The folder now holds exactly P2's snapshot, and nothing went to backup.
    EXPECT_EQ(read_file(f.chr() / "p2.txt"), "P2");
    EXPECT_FALSE(fs::exists(f.chr() / "bindings.wtf"));
    EXPECT_TRUE(f.backups().empty());
    EXPECT_EQ(f.read_marker()->preset_id, P2);
  }
}

// Files larger than one piece of the comparison: a difference in the last
// byte is a difference; equal content is no capture.
TEST(WtfSnapshot, LargeFilesAreComparedToTheirLastByte) {
  const std::int64_t t = 1700000000;
  const std::string big(200000, 'a');
  for (const auto& [label, in_folder, captured] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"last byte differs", big.substr(0, big.size() - 1) + "b", true},
           {"one byte longer", big + "a", true},
           {"equal", big, false}}) {
    SCOPED_TRACE(label);
    Fixture f;
    write_file(f.snap(P1) / "SavedVariables" / "Big.lua", big);
    write_file(f.chr() / "SavedVariables" / "Big.lua", in_folder);
    set_tree_mtime(f.chr(), t - 100);
    f.mark(P1, t);
    LogCapture logs;
    ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P2).ok());
    EXPECT_EQ(logs.contains(log::Level::Info, "WTF snapshot captured from char folder"), captured);
    EXPECT_EQ(read_file(f.snap(P1) / "SavedVariables" / "Big.lua"), in_folder);
  }
}

TEST(WtfSnapshot, MarkedPresetWithoutSnapshotDoesNotLoseTheFolder) {
  Fixture f;
  // The marked folder holds files older than the marker that the marked
  // preset's snapshot (there is none) does not hold: they are captured.
  write_file(f.chr() / "settings.wtf", "precious");
  set_tree_mtime(f.chr(), 1600000000);
  f.mark(P1, 1700000000);
  ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P2).ok());
  EXPECT_EQ(read_file(f.snap(P1) / "settings.wtf"), "precious");
  EXPECT_TRUE(f.backups().empty());
  EXPECT_FALSE(fs::exists(f.chr()));  // P2 has no snapshot
}

TEST(WtfSnapshot, MarkerWithoutAFolderVouchesForNone) {
  // A marker from before the folder was recorded: the folder in place may be
  // anyone's, so it is neither captured nor dropped but kept as a backup.
  Fixture f;
  write_file(f.snap(P1) / "settings.wtf", "P1 as saved");
  write_file(f.chr() / "settings.wtf", "someone's changes");
  set_tree_mtime(f.chr(), 1800000000);
  ASSERT_TRUE(write_active_preset(f.marker(), {P1, 1700000000}).ok());
  ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P2).ok());
  EXPECT_EQ(read_file(f.snap(P1) / "settings.wtf"), "P1 as saved");
  EXPECT_EQ(f.backups_with("settings.wtf", "someone's changes"), 1);
  EXPECT_FALSE(fs::exists(f.chr()));
  EXPECT_EQ(recorded_character_dir(*f.read_marker()), f.chr());
}

// Two character folders share the one marker: ana's and bob's on one client,
// or one account's on two realms (two clients). The second launch finds its
// own folder already there, unknown to every snapshot.
TEST(WtfSnapshot, AnotherCharacterFolderIsNeverTakenForTheMarkedOne) {
  struct Case {
    std::string label;
    WtfSnapshotContext second;  // the folders are filled in below
    bool other_client;
  };
  const std::vector<Case> cases = {
      {"two accounts on one client", {{}, {}, "BOB", "AzerothCore", "bob"}, false},
      {"one account on two realms", {{}, {}, "PLAYER", "MaNGOS", "player"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    WtfSnapshotContext second = c.second;
    second.config_dir = f.ctx.config_dir;
    second.client_root = c.other_client ? f.dir / "vanilla-client" : f.ctx.client_root;
    second.other_client_roots = {f.ctx.client_root};
    f.ctx.other_client_roots = {second.client_root};
    const fs::path first_dir = f.chr(), second_dir = character_wtf_dir(second);

    // The first player launches P1: its snapshot goes in place.
    write_file(f.snap(P1) / "bindings.wtf", "P1 bindings");
    ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P1).ok());
    ASSERT_EQ(read_file(first_dir / "bindings.wtf"), "P1 bindings");
    // The game changes it later.
    write_file(first_dir / "bindings.wtf", "P1 bindings, changed in game");
    set_tree_mtime(first_dir, now_secs() + 100);
    // The second folder exists with its own settings, older than the marker.
    write_file(second_dir / "own.wtf", "second folder's own settings");
    set_tree_mtime(second_dir, 1600000000);

    // The second launches P2 (which has a snapshot).
    write_file(f.snap(P2) / "p2.wtf", "P2");
    ASSERT_TRUE(rotate_wtf_snapshot(second, P2).ok());
    EXPECT_EQ(f.backups_with("own.wtf", "second folder's own settings"), 1) << "kept as a backup";
    EXPECT_EQ(tree(second_dir), std::vector<std::string>{"p2.wtf"});
    EXPECT_EQ(tree(f.snap(P2)), std::vector<std::string>{"p2.wtf"}) << "nothing else entered P2's snapshot";
    // The first folder stays where it is; what the game changed in it is
    // saved into P1's snapshot.
    EXPECT_EQ(read_file(first_dir / "bindings.wtf"), "P1 bindings, changed in game");
    EXPECT_EQ(read_file(f.snap(P1) / "bindings.wtf"), "P1 bindings, changed in game");
    EXPECT_EQ(tree(f.snap(P1)), std::vector<std::string>{"bindings.wtf"});
    EXPECT_EQ(recorded_character_dir(*f.read_marker()), second_dir);

    // The first player comes back with P1: the folder it finds is not the
    // marked one, so it is kept (not captured into P2, not lost), and P1 is
    // restored with the changes saved above.
    write_file(first_dir / "later.wtf", "written while the marker named the other folder");
    ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P1).ok());
    EXPECT_EQ(f.backups_with("later.wtf", "written while the marker named the other folder"), 1);
    EXPECT_EQ(tree(f.snap(P2)), std::vector<std::string>{"p2.wtf"});
    EXPECT_EQ(tree(first_dir), std::vector<std::string>{"bindings.wtf"});
    EXPECT_EQ(read_file(first_dir / "bindings.wtf"), "P1 bindings, changed in game");
    EXPECT_EQ(tree(second_dir), std::vector<std::string>{"p2.wtf"}) << "the other folder is left alone";
  }
}

// A restore that fails part-way (here on a link in the snapshot that leads
// nowhere) leaves no partial folder and no marker, so nothing the game then
// writes can be captured into the preset that was in place before.
TEST(WtfSnapshot, FailedRestoreIsNeverCapturedIntoAnotherSnapshot) {
  Fixture f;
  write_file(f.snap(P1) / "q.wtf", "Q settings");
  ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P1).ok());
  const auto p1_before = tree(f.snap(P1));

  for (int i = 0; i < 20; ++i) write_file(f.snap(P2) / ("file" + std::to_string(i) + ".wtf"), "P2");
  write_file(f.snap(P2) / "sub" / "deep.wtf", "P2 deep");
#ifdef _WIN32
  // A file another program holds open without sharing cannot be copied.
  write_file(f.snap(P2) / "sub" / "broken", "held");
  auto held = std::make_unique<testing::HeldOpen>(f.snap(P2) / "sub" / "broken", false);
  ASSERT_TRUE(held->held());
#else
  fs::create_symlink(f.dir / "nowhere", f.snap(P2) / "sub" / "broken");
#endif
  auto failed = rotate_wtf_snapshot(f.ctx, P2);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display().rfind("io error: ", 0), 0u) << failed.error().display();
  EXPECT_FALSE(fs::exists(f.chr())) << "no part of P2 is left in place";
  EXPECT_EQ(tree(f.chr().parent_path()), std::vector<std::string>{}) << "no temporary folder is left";
  EXPECT_FALSE(fs::exists(f.marker())) << "no preset is recorded as in place";
  EXPECT_EQ(tree(f.snap(P1)), p1_before);

  // The launch goes on and the game writes a fresh folder; the next rotation
  // keeps it as a backup and captures nothing.
  write_file(f.chr() / "fresh.wtf", "written by the game after the failure");
  set_tree_mtime(f.chr(), now_secs() + 100);
#ifdef _WIN32
  held.reset();
#endif
  fs::remove(f.snap(P2) / "sub" / "broken");
  ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P1).ok());
  EXPECT_EQ(tree(f.snap(P1)), p1_before);
  EXPECT_EQ(read_file(f.snap(P1) / "q.wtf"), "Q settings");
  EXPECT_EQ(f.backups_with("fresh.wtf", "written by the game after the failure"), 1);
  EXPECT_EQ(tree(f.chr()), std::vector<std::string>{"q.wtf"});
}

// Folder names that are not valid Unicode: bytes that are not UTF-8 on POSIX
// systems, unpaired surrogates on Windows (which Wine 8 refuses to create:
// names_outside_unicode says whether this system makes them).
#ifdef _WIN32
const fs::path kNotUnicodeA = std::wstring(L"client-\xDC80");
const fs::path kNotUnicodeB = std::wstring(L"client-\xD800");
#else
const fs::path kNotUnicodeA = "client-\xff";
const fs::path kNotUnicodeB = "client-\xfe";
#endif

bool names_outside_unicode(const fs::path& dir) {
  std::error_code ec;
  const bool made = fs::create_directories(dir / kNotUnicodeA / "probe", ec);
  fs::remove_all(dir / kNotUnicodeA, ec);
  return made;
}
constexpr const char* kNoNamesOutsideUnicode = "this system makes no folder whose name is not valid Unicode (Wine 8)";

// The marked folder's content is always safe before the folder goes, however
// its file dates look: it differs from the snapshot, so it is captured.
TEST(WtfSnapshot, TheMarkedFolderSurvivesWhateverItsDates) {
  struct Case {
    std::string label;
    fs::path client;  // the client folder's name
    // Changes the character folder after P1 was put in place (the marker's
    // time is `started`); may rewrite the marker.
    std::function<void(Fixture&, std::int64_t started)> change;
  };
  const std::vector<Case> cases = {
      {"a file copied in with its old date kept", "client",
       [](Fixture& f, std::int64_t) {
         write_file(f.chr() / "SavedVariables" / "Addon.lua", "restored from a backup");
         set_mtime(f.chr() / "SavedVariables" / "Addon.lua", 1500000000);
         set_mtime(f.chr() / "SavedVariables", 1500000000);
       }},
      {"the folder replaced by an older copy", "client",
       [](Fixture& f, std::int64_t) {
         fs::remove_all(f.chr());
         write_file(f.chr() / "SavedVariables" / "Addon.lua", "restored from a backup");
         write_file(f.chr() / "settings.wtf", "P1 as saved");
         set_tree_mtime(f.chr(), 1500000000);
       }},
      {"a clock that was ahead when the marker was written", "client",
       [](Fixture& f, std::int64_t) {
         auto m = f.read_marker();
         m->started_at = now_secs() + 100000;
         ASSERT_TRUE(write_active_preset(f.marker(), *m).ok());
         write_file(f.chr() / "SavedVariables" / "Addon.lua", "restored from a backup");
       }},
      {"a change in the marker's second", "client",
       [](Fixture& f, std::int64_t started) {
         write_file(f.chr() / "SavedVariables" / "Addon.lua", "restored from a backup");
         set_tree_mtime(f.chr(), started);
       }},
      {"a client folder whose name is not UTF-8", kNotUnicodeA,
       [](Fixture& f, std::int64_t) {
         write_file(f.chr() / "SavedVariables" / "Addon.lua", "restored from a backup");
         set_tree_mtime(f.chr(), now_secs() + 100);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    if (c.client == kNotUnicodeA && !names_outside_unicode(f.dir.path())) continue;
    f.ctx.client_root = f.dir / c.client;
    write_file(f.snap(P1) / "settings.wtf", "P1 as saved");
    write_file(f.snap(P2) / "p2.wtf", "P2");
    ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P1).ok());
    ASSERT_EQ(read_file(f.chr() / "settings.wtf"), "P1 as saved");
    c.change(f, f.read_marker()->started_at);

    auto r = rotate_wtf_snapshot(f.ctx, P2);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(read_file(f.snap(P1) / "SavedVariables" / "Addon.lua"), "restored from a backup");
    EXPECT_EQ(read_file(f.snap(P1) / "settings.wtf"), "P1 as saved");
    EXPECT_EQ(tree(f.chr()), std::vector<std::string>{"p2.wtf"});
    EXPECT_TRUE(f.backups().empty());
  }
}

// Two client folders whose names differ only in a byte that is not UTF-8:
// the marker names one of them exactly, never both.
TEST(WtfSnapshot, FolderNamesThatDifferOnlyInBytesThatAreNotUtf8) {
  Fixture f;
  if (!names_outside_unicode(f.dir.path())) GTEST_SKIP() << kNoNamesOutsideUnicode;
  WtfSnapshotContext other = f.ctx;
  f.ctx.client_root = f.dir / kNotUnicodeB;
  other.client_root = f.dir / kNotUnicodeA;
  f.ctx.other_client_roots = {other.client_root};
  other.other_client_roots = {f.ctx.client_root};
  write_file(f.snap(P1) / "settings.wtf", "P1 as saved");
  ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P1).ok());
  write_file(f.chr() / "settings.wtf", "P1 changed in game");
  // The other client holds its own settings, which no snapshot holds.
  write_file(character_wtf_dir(other) / "own.wtf", "the other client's own");
  set_tree_mtime(character_wtf_dir(other), 1500000000);

  ASSERT_TRUE(rotate_wtf_snapshot(other, P2).ok());
  EXPECT_EQ(f.backups_with("own.wtf", "the other client's own"), 1);
  EXPECT_EQ(read_file(f.snap(P1) / "settings.wtf"), "P1 changed in game");
  EXPECT_EQ(read_file(f.chr() / "settings.wtf"), "P1 changed in game") << "the first client's folder stays";
  EXPECT_FALSE(fs::exists(f.snap(P2)));
}

// A marker naming a folder outside a client's WTF/Account tree vouches for
// no folder: nothing there is copied into a snapshot (and so never restored
// into the game), nor removed.
TEST(WtfSnapshot, AMarkerNamingAFolderOutsideTheClientVouchesForNone) {
  struct Case {
    std::string label;
    std::function<std::string(const Fixture&)> dir_text;
  };
  const std::vector<Case> cases = {
      {"an absolute folder elsewhere", [](const Fixture& f) { return (f.dir / "outside").string(); }},
      {"a path climbing out with ..",
       [](const Fixture& f) { return (f.dir / "client/WTF/Account/PLAYER/../../../../outside").string(); }},
      {"a folder of the right depth but not under Account",
       [](const Fixture& f) { return (f.dir / "client/WTF/PLAYER/AzerothCore/x").string(); }},
      {"a relative path", [](const Fixture&) { return std::string("outside"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    write_file(f.dir / "outside" / "id_rsa", "secret");
    write_file(f.dir / "client/WTF/PLAYER/AzerothCore/x/id_rsa", "secret");
    ASSERT_TRUE(write_active_preset(f.marker(), ActivePreset{P1, 0, c.dir_text(f)}).ok());
    ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P2).ok());
    EXPECT_FALSE(fs::exists(f.snap(P1))) << "nothing captured";
    EXPECT_EQ(read_file(f.dir / "outside" / "id_rsa"), "secret");
    EXPECT_EQ(read_file(f.dir / "client/WTF/PLAYER/AzerothCore/x/id_rsa"), "secret");
  }
}

// A marker that is not a regular file fails the rotation at once, before any
// folder is touched: nothing waits on a FIFO or reads a device forever.
TEST(WtfSnapshot, AMarkerThatIsNotAFileFailsAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and /dev/zero are POSIX things";
#else
  TempDir fifo_dir;
  const fs::path fifo = fifo_dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& target : {fifo, fs::path("/dev/zero")}) {
    SCOPED_TRACE(target.string());
    Fixture f;
    write_file(f.chr() / "keep.wtf", "keep");
    fs::create_directories(f.ctx.config_dir);
    fs::create_symlink(target, f.marker());
    auto rotation = std::async(std::launch::async, [&] { return rotate_wtf_snapshot(f.ctx, P1); });
    if (rotation.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let a reader stuck on the FIFO go before failing.
      int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
      rotation.wait();
      FAIL() << "the rotation waited on the marker";
    }
    auto r = rotation.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "io error: not a regular file");
    EXPECT_EQ(read_file(f.chr() / "keep.wtf"), "keep");
  }
#endif
}

// A folder mounted for one test: a small tmpfs, optionally read-only. Needs
// the right to mount; the tests that use it are skipped without it (and on
// Windows, which mounts no tmpfs).
class TestMount {
 public:
#ifdef _WIN32
  TestMount(const fs::path&, const std::string&) {}
  bool mounted() const { return false; }
  bool make_read_only() { return false; }
#else
  TestMount(const fs::path& at, const std::string& options) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~TestMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool make_read_only() { return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

 private:
  fs::path at_;
  bool mounted_ = false;
#endif
};

// A backup that cannot be made leaves no partial copy and the folder where
// it was; failing again later adds nothing.
TEST(WtfSnapshot, ABackupThatFailsLeavesNothingBehind) {
  struct Case {
    std::string label;
    bool config_on_small_disk;  // else: the client folder is read-only
    std::string error;
  };
  // The small disk holds 256 KiB; the folder to keep holds 1 MiB.
  for (const auto& c : std::vector<Case>{{"full disk", true, "io error: No space left on device (os error 28)"},
                                         {"read-only client folder", false, "io error: Read-only file system (os error 30)"}}) {
    SCOPED_TRACE(c.label);
    Fixture f;
    TestMount mount(c.config_on_small_disk ? f.ctx.config_dir : f.ctx.client_root,
                    c.config_on_small_disk ? "size=256k" : "size=4m");
    if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs the right to mount)";
    // A folder no snapshot holds, larger than the small disk.
    write_file(f.chr() / "small.wtf", "small");
    write_file(f.chr() / "SavedVariables" / "Big.lua", std::string(1024 * 1024, 'x'));
    if (!c.config_on_small_disk) ASSERT_TRUE(mount.make_read_only());
    for (int round = 0; round < 2; ++round) {
      auto r = rotate_wtf_snapshot(f.ctx, P1);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().display(), c.error);
      EXPECT_TRUE(f.backups().empty()) << "no partial or needless copy";
      EXPECT_EQ(read_file(f.chr() / "small.wtf"), "small");
      EXPECT_EQ(read_file(f.chr() / "SavedVariables" / "Big.lua").size(), 1024u * 1024u);
    }
  }
}

// Two accounts launched in turn on one client: each launch keeps the other's
// folder as a backup, and only the newest three backups of a folder stay.
TEST(WtfSnapshot, OnlyTheNewestBackupsOfAFolderAreKept) {
  Fixture f;
  WtfSnapshotContext bob = f.ctx;
  bob.account_upper = "BOB";
  bob.account_name = "bob";
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P1).ok());
    write_file(f.chr() / "round.txt", "player " + std::to_string(round));
    ASSERT_TRUE(rotate_wtf_snapshot(bob, P2).ok());
    write_file(character_wtf_dir(bob) / "round.txt", "bob " + std::to_string(round));
  }
  ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P1).ok());
  EXPECT_LE(f.backups().size(), 6u);
  // The newest of each folder are among those kept.
  for (int round : {2, 3, 4}) EXPECT_EQ(f.backups_with("round.txt", "bob " + std::to_string(round)), 1) << round;
  for (int round : {3, 4, 5}) EXPECT_EQ(f.backups_with("round.txt", "player " + std::to_string(round)), 1) << round;
  EXPECT_EQ(f.backups_with("round.txt", "bob 1"), 0);
  EXPECT_EQ(f.backups_with("round.txt", "player 2"), 0);
}

// A restore cut short by a crash leaves its temporary folder beside the
// character folder; the next rotation removes it.
TEST(WtfSnapshot, TemporaryFoldersOfAnInterruptedRestoreAreRemoved) {
  Fixture f;
  const fs::path stale = f.chr().parent_path() / ".player.restore-4242-0";
  write_file(stale / "half.wtf", "half");
  write_file(f.chr().parent_path() / ".other.restore-1-0" / "x", "another account's, left alone");
  write_file(f.snap(P1) / "p1.wtf", "P1");
  ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P1).ok());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(f.chr().parent_path() / ".other.restore-1-0" / "x"));
  EXPECT_EQ(tree(f.chr()), std::vector<std::string>{"p1.wtf"});
}

TEST(WtfSnapshot, SamePresetTwiceAndMissingFolder) {
  Fixture f;
  // Marker present but no character folder: nothing captured or removed.
  write_file(f.snap(P1) / "a.txt", "v1");
  f.mark(P1, 1700000000);
  ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P1).ok());
  EXPECT_EQ(read_file(f.chr() / "a.txt"), "v1");

  // The game changes the folder; launching P1 again keeps the change.
  write_file(f.chr() / "a.txt", "v2");
  write_file(f.chr() / "b.txt", "new");
  f.mark(P1, 1700000000);
  ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P1).ok());
  EXPECT_EQ(read_file(f.snap(P1) / "a.txt"), "v2");
  EXPECT_EQ(read_file(f.chr() / "a.txt"), "v2");
  EXPECT_EQ(read_file(f.chr() / "b.txt"), "new");
  EXPECT_TRUE(f.backups().empty());
}

TEST(WtfSnapshot, RefusalsTouchNothing) {
  struct Case {
    std::string label;
    std::string account;
    std::string marker;  // empty: none
    std::string error_prefix;
  };
  for (const auto& c : std::vector<Case>{
           {"marker that does not decode", "player", "{not json", "wow launcher error: parse active_preset.json: "},
           {"marker missing a key", "player", R"({"preset_id": "11111111-1111-4111-8111-111111111111"})",
            "wow launcher error: parse active_preset.json: "},
           {"account name climbing out", "..", "", "wow launcher error: account name is not a plain folder name"},
           {"account name with a separator", "a/../../b", "", "wow launcher error: account name is not a plain folder name"},
           {"empty account name", "", "", "wow launcher error: account name is not a plain folder name"},
       }) {
    SCOPED_TRACE(c.label);
    Fixture f;
    f.ctx.account_name = c.account;
    write_file(f.dir / "client/WTF/Account/PLAYER/AzerothCore/player/keep.txt", "keep");
    write_file(f.dir / "client/WTF/Account/PLAYER/keep.txt", "keep");
    write_file(f.snap(P2) / "p2.txt", "P2");
    if (!c.marker.empty()) write_file(f.marker(), c.marker);
    auto r = rotate_wtf_snapshot(f.ctx, P2);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display().rfind(c.error_prefix, 0), 0u) << r.error().display();
    EXPECT_EQ(read_file(f.dir / "client/WTF/Account/PLAYER/AzerothCore/player/keep.txt"), "keep");
    EXPECT_EQ(read_file(f.dir / "client/WTF/Account/PLAYER/keep.txt"), "keep");
    EXPECT_EQ(read_file(f.marker()), c.marker);
  }
}

// Each of the three folder names (the account as written, upper-cased, the
// realm) must be one the system takes as a folder name of its own; on
// Windows that rules out drives, streams, devices and names Windows cuts
// short, which are ordinary names elsewhere. A refusal comes before the lock
// file, the marker or any folder is touched.
TEST(WtfSnapshot, NamesWindowsDoesNotTakeAsFolderNames) {
  const bool windows = platform::windows_file_names();
  struct Case {
    std::string upper, realm, account;
  };
  for (const auto& c : std::vector<Case>{{"C:", "AzerothCore", "c:"},
                                         {"PLAYER", "AzerothCore", "C:"},
                                         {"CON", "AzerothCore", "player"},
                                         {"PLAYER", "AzerothCore", "lpt\xC2\xB9"},
                                         {"PLAYER", "Azeroth:Core", "player"},
                                         {"PLAYER", "AzerothCore.", "player"},
                                         {"PLAYER ", "AzerothCore", "player "}}) {
    SCOPED_TRACE(c.upper + "/" + c.realm + "/" + c.account);
    Fixture f;
    f.ctx.account_upper = c.upper;
    f.ctx.realm_folder = c.realm;
    f.ctx.account_name = c.account;
    write_file(f.snap(P1) / "p1.txt", "P1");
    const auto before = tree(f.dir.path());
    auto r = rotate_wtf_snapshot(f.ctx, P1);
    if (windows) {
      EXPECT_EQ(r ? "ok" : r.error().display(), "wow launcher error: account name is not a plain folder name: " + c.account);
      EXPECT_EQ(tree(f.dir.path()), before);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().display();
      EXPECT_EQ(read_file(f.chr() / "p1.txt"), "P1");
    }
  }
}

TEST(WtfSnapshot, ScanAndCopyFollowLinksOnce) {
  Fixture f;
  write_file(f.dir / "elsewhere" / "linked.txt", "via link");
  write_file(f.chr() / "own.txt", "own");
  if (!testing::make_symlink(f.dir / "elsewhere", f.chr() / "link", true)) GTEST_SKIP() << testing::kNoSymlinks;
  ASSERT_TRUE(testing::make_symlink(f.chr(), f.chr() / "loop", true));
  set_tree_mtime(f.chr(), 1600000000);
  set_mtime(f.dir / "elsewhere" / "linked.txt", 1800000000);
  auto newest = newest_change_time(f.chr());
  ASSERT_TRUE(newest.ok());
  EXPECT_EQ(*newest, 1800000000);
  ASSERT_TRUE(copy_dir_recursive(f.chr(), f.dir / "copy").ok());
  EXPECT_EQ(read_file(f.dir / "copy" / "link" / "linked.txt"), "via link");
  EXPECT_EQ(read_file(f.dir / "copy" / "own.txt"), "own");
}

// Dates before 1970 count for nothing: a folder written only then has no
// change time at all.
TEST(WtfSnapshot, DatesBefore1970CountForNothing) {
  Fixture f;
  write_file(f.chr() / "old.wtf", "old");
  write_file(f.chr() / "sub" / "older.wtf", "older");
  set_tree_mtime(f.chr(), -86400);
  set_mtime(f.chr() / "sub" / "older.wtf", -20LL * 365 * 86400);
  auto newest = newest_change_time(f.chr());
  ASSERT_TRUE(newest.ok()) << newest.error().display();
  EXPECT_EQ(*newest, 0);
  set_mtime(f.chr() / "old.wtf", 1600000000);
  newest = newest_change_time(f.chr());
  ASSERT_TRUE(newest.ok());
  EXPECT_EQ(*newest, 1600000000);
}

TEST(WtfSnapshot, DeleteSnapshot) {
  Fixture f;
  write_file(f.snap(P1) / "x" / "y.txt", "y");
  LogCapture logs;
  ASSERT_TRUE(delete_wtf_snapshot(f.ctx, P1).ok());
  EXPECT_FALSE(fs::exists(f.snap(P1)));
  EXPECT_TRUE(logs.contains(log::Level::Info, "WTF snapshot deleted"));
  LogCapture quiet;
  ASSERT_TRUE(delete_wtf_snapshot(f.ctx, P2).ok());
  EXPECT_TRUE(quiet.records().empty());
}

}  // namespace
}  // namespace qelvarn

#include "game/wtf_snapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "json/uuid.h"
#include "test_support.h"

namespace qelvarn {
namespace {
namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

model::Uuid uuid(const char* text) { return *json::parse_uuid(text); }
const model::Uuid P1 = uuid("11111111-1111-4111-8111-111111111111");
const model::Uuid P2 = uuid("22222222-2222-4222-8222-222222222222");

// Sets the last-write time of `p` (not following links).
void set_mtime(const fs::path& p, std::int64_t secs) {
  timespec ts[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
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
    ASSERT_TRUE(write_active_preset(marker(), {id, t, character_dir_text(chr())}).ok());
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

// Every entry below `dir`, as relative paths.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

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
  const std::string chr_text = (f.dir / "client/WTF/Account/PLAYER/AzerothCore/player").string();
  EXPECT_EQ(character_dir_text(f.chr()), chr_text);
  EXPECT_EQ(read_file(f.marker()), "{\n  \"preset_id\": \"11111111-1111-4111-8111-111111111111\",\n  \"started_at\": "
                                   "1700000000,\n  \"character_dir\": \"" + chr_text + "\"\n}");
  EXPECT_EQ(f.read_marker(), (ActivePreset{P1, 1700000000, chr_text}));
  // Undeclared keys are ignored; both keys are required.
  write_file(f.marker(), R"({"extra": 1, "started_at": 5, "preset_id": "11111111111141118111111111111111"})");
  EXPECT_EQ(f.read_marker(), (ActivePreset{P1, 5}));
  fs::remove(f.marker());
  EXPECT_EQ(f.read_marker(), std::nullopt);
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

TEST(WtfSnapshot, CaptureOnlyWhatChangedAfterTheMarker) {
  const std::int64_t t = 1700000000;
  struct Case {
    std::string label;
    std::int64_t newest;  // last-write time of the changed file
    bool captured;
  };
  for (const auto& c : std::vector<Case>{{"untouched since the marker", t - 100, false},
                                         {"changed in the marker's second", t, false},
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

TEST(WtfSnapshot, MarkedPresetWithoutSnapshotDoesNotLoseTheFolder) {
  Fixture f;
  // A folder from before the marker that no snapshot holds (another
  // account's launch wrote the marker).
  write_file(f.chr() / "settings.wtf", "precious");
  set_tree_mtime(f.chr(), 1600000000);
  f.mark(P1, 1700000000);
  ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P2).ok());
  auto backups = f.backups();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file(backups[0] / "settings.wtf"), "precious");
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
  EXPECT_EQ(f.read_marker()->character_dir, character_dir_text(f.chr()));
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
    EXPECT_EQ(f.read_marker()->character_dir, character_dir_text(second_dir));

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
  fs::create_symlink(f.dir / "nowhere", f.snap(P2) / "sub" / "broken");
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
  fs::remove(f.snap(P2) / "sub" / "broken");
  ASSERT_TRUE(rotate_wtf_snapshot(f.ctx, P1).ok());
  EXPECT_EQ(tree(f.snap(P1)), p1_before);
  EXPECT_EQ(read_file(f.snap(P1) / "q.wtf"), "Q settings");
  EXPECT_EQ(f.backups_with("fresh.wtf", "written by the game after the failure"), 1);
  EXPECT_EQ(tree(f.chr()), std::vector<std::string>{"q.wtf"});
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

TEST(WtfSnapshot, ScanAndCopyFollowLinksOnce) {
  Fixture f;
  write_file(f.dir / "elsewhere" / "linked.txt", "via link");
  write_file(f.chr() / "own.txt", "own");
  fs::create_directory_symlink(f.dir / "elsewhere", f.chr() / "link");
  fs::create_directory_symlink(f.chr(), f.chr() / "loop");
  set_tree_mtime(f.chr(), 1600000000);
  set_mtime(f.dir / "elsewhere" / "linked.txt", 1800000000);
  auto newest = newest_change_time(f.chr());
  ASSERT_TRUE(newest.ok());
  EXPECT_EQ(*newest, 1800000000);
  ASSERT_TRUE(copy_dir_recursive(f.chr(), f.dir / "copy").ok());
  EXPECT_EQ(read_file(f.dir / "copy" / "link" / "linked.txt"), "via link");
  EXPECT_EQ(read_file(f.dir / "copy" / "own.txt"), "own");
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

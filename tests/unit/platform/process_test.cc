/*
 * Tests how the program starts outside programs. DefaultProcessSpawner launches the game detached
 * in its folder, optionally through a prefix program or with an empty standard input, and tracks
 * which games still run; open_folder runs xdg-open. Each launch runs a child program whose path
 * comes from QELVARN_TEST_CHILD. The child writes its arguments, folder, descriptors and
 * environment as key=value lines to the file named in QELVARN_CHILD_RECORD, and wait_record reads
 * them back. reaped then checks that the spawner collected the finished child.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "test_support.h"

namespace qelvarn::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

const fs::path kChild = QELVARN_TEST_CHILD;

// What the child program wrote about itself.
struct ChildRecord {
  std::vector<std::string> args;
  std::map<std::string, std::string> values;
  // at() throws on a key the child did not write, so the test fails instead of comparing against
  // an empty string.
  const std::string& operator[](const std::string& key) const { return values.at(key); }
};

std::optional<ChildRecord> wait_record(const fs::path& file) {
  // Returns nullopt when the record file never appears within wait_for's limit.
  if (!testing::wait_for([&] { return fs::exists(file); })) return std::nullopt;
  ChildRecord r;
  std::istringstream in(testing::read_file(file));
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    // A line without '=' gives npos; npos + 1 wraps to 0, so such a line becomes both key and
    // value.
    auto key = line.substr(0, eq), value = line.substr(eq + 1);
    // arg lines keep their order and together form argv, including argv[0]. For other keys the
    // last line wins.
    if (key == "arg") r.args.push_back(value);
    else r.values[key] = value;
  }
  return r;
}

// Relies on /proc, so this check works only where procfs exists.
bool reaped(const std::string& pid) {
  // A zombie keeps its /proc entry until its parent collects it.
  return testing::wait_for([&] { return !fs::exists("/proc/" + pid); });
}

// Runs the test body with the record file and a marker in the environment.
struct ChildEnv {
  TempDir dir;
  fs::path record = dir / "record.txt";
  // Declared after record because its initializer reads record. The ScopedEnv members restore the
  // environment when ChildEnv ends.
  ScopedEnv record_env{"QELVARN_CHILD_RECORD", record.string()};
  // The child reports this variable back as mark, showing that the game inherits the environment.
  ScopedEnv mark{"QELVARN_CHILD_MARK", "inherited"};
};

class ScopedCwd {
 public:
  // The working folder is process-wide, so the destructor restores the old one even when an
  // assertion leaves the test early.
  explicit ScopedCwd(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(DefaultProcessSpawner, StartsTheGameDetachedInItsFolder) {
  ChildEnv env;
  // A space in the folder name checks that the folder reaches the child intact.
  auto game_dir = env.dir / "Jeux WoW" / "wotlk";
  fs::create_directories(game_dir);
  // A descriptor this process holds without close-on-exec must not reach the game.
  int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);

  DefaultProcessSpawner spawner;
  auto status = rt::block_on(spawner.spawn_game(kChild, game_dir));
  // Closed only after the spawn, so it was open throughout. An empty extra_fds shows that the
  // child still did not get it.
  close(leaky);
  ASSERT_TRUE(status.ok()) << status.error().display();

  auto rec = wait_record(env.record);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->args, std::vector<std::string>{kChild.string()});  // no arguments
  EXPECT_EQ((*rec)["cwd"], game_dir.string());
  // The child's standard input resolves to the same target as this process's.
  EXPECT_EQ((*rec)["fd0"], fs::read_symlink("/proc/self/fd/0").string());  // inherited
  EXPECT_EQ((*rec)["fd1"], "/dev/null");
  EXPECT_EQ((*rec)["fd2"], "/dev/null");
  EXPECT_EQ((*rec)["extra_fds"], "");
  EXPECT_EQ((*rec)["mark"], "inherited");
  // Though the game runs detached, the spawner must still collect it after it exits.
  EXPECT_TRUE(reaped((*rec)["pid"])) << "the finished game stays a zombie";
}

// The headless program's spawner gives the game an empty standard input
// (its own is the command channel); the windowed program's passes its own.
TEST(DefaultProcessSpawner, TheGameCanBeGivenAnEmptyStandardInput) {
  ChildEnv env;
  // No prefix program, and the game's standard input set to null.
  DefaultProcessSpawner spawner(std::nullopt, /*game_input_null=*/true);
  auto status = rt::block_on(spawner.spawn_game(kChild, env.dir.path()));
  ASSERT_TRUE(status.ok()) << status.error().display();
  auto rec = wait_record(env.record);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ((*rec)["fd0"], "/dev/null");
  EXPECT_EQ((*rec)["fd1"], "/dev/null");
  EXPECT_EQ((*rec)["extra_fds"], "");
}

TEST(DefaultProcessSpawner, RelativeExecutableIsResolvedBeforeTheFolderChanges) {
  ChildEnv env;
  fs::create_directories(env.dir / "bin");
  fs::create_directories(env.dir / "elsewhere");
  fs::copy_file(kChild, env.dir / "bin" / "Wow.exe");
  // Run from env.dir so that bin/Wow.exe resolves there and not against the game's folder,
  // elsewhere.
  ScopedCwd cwd(env.dir.path());
  auto status = rt::block_on(DefaultProcessSpawner().spawn_game("bin/Wow.exe", "elsewhere"));
  ASSERT_TRUE(status.ok()) << status.error().display();
  auto rec = wait_record(env.record);
  ASSERT_TRUE(rec.has_value());
  // argv[0] is absolute, showing that the relative path was resolved against the old working
  // folder.
  EXPECT_EQ(rec->args, std::vector<std::string>{(env.dir / "bin" / "Wow.exe").string()});
  EXPECT_EQ((*rec)["cwd"], (env.dir / "elsewhere").string());
}

TEST(DefaultProcessSpawner, LauncherPrefixRunsTheGameThroughIt) {
  ChildEnv env;
  auto game_dir = env.dir / "wotlk";
  fs::create_directories(game_dir);
  // This file cannot run. Only the prefix, here the child, is executed, with the game's path as
  // its one argument.
  testing::write_file(game_dir / "Wow.exe", "MZ not a Linux program");
  auto status = rt::block_on(DefaultProcessSpawner(kChild.string()).spawn_game(game_dir / "Wow.exe", game_dir));
  ASSERT_TRUE(status.ok()) << status.error().display();
  auto rec = wait_record(env.record);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->args, (std::vector<std::string>{kChild.string(), (game_dir / "Wow.exe").string()}));
  EXPECT_EQ((*rec)["cwd"], game_dir.string());
  EXPECT_TRUE(reaped((*rec)["pid"]));
}

// The spawner knows which of the games it started still run, by their
// folder however it is written, until each has ended.
TEST(DefaultProcessSpawner, KnowsWhetherAGameItStartedStillRuns) {
  TempDir dir;
  const fs::path game_dir = dir / "wotlk";
  // The script loops until a file named close appears in its working folder, so the test decides
  // when the game ends.
  testing::write_file(game_dir / "Wow.exe", "#!/bin/sh\nwhile [ ! -e close ]; do sleep 0.02; done\n");
  fs::permissions(game_dir / "Wow.exe", fs::perms::owner_all);
  fs::create_directories(dir / "tbc");
  DefaultProcessSpawner spawner;
  // Nothing has been started yet.
  EXPECT_FALSE(spawner.game_running(game_dir));
  auto status = rt::block_on(spawner.spawn_game(game_dir / "Wow.exe", game_dir));
  ASSERT_TRUE(status.ok()) << status.error().display();
  EXPECT_TRUE(spawner.game_running(game_dir));
  // Folders written with .. and . still match the one the game was started in.
  EXPECT_TRUE(spawner.game_running(dir / "tbc" / ".." / "wotlk" / "."));
  EXPECT_FALSE(spawner.game_running(dir / "tbc"));
  // The same folder through a link is the same folder.
  fs::create_directory_symlink(game_dir, dir / "wotlk-link");
  EXPECT_TRUE(spawner.game_running(dir / "wotlk-link"));
  testing::write_file(game_dir / "close", "");
  // Writing close ends the script. The spawner notices the exit only some time later, so the check
  // polls.
  EXPECT_TRUE(testing::wait_for([&] { return !spawner.game_running(game_dir); }));
}

TEST(DefaultProcessSpawner, FailuresBecomeLauncherErrors) {
  TempDir dir;
  fs::create_directories(dir / "wotlk");
  testing::write_file(dir / "wotlk" / "Wow.exe", "MZ");  // not executable
  fs::permissions(dir / "wotlk" / "Wow.exe", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* label;
    fs::path exe;
    fs::path working_dir;
    std::optional<std::string> prefix;
    std::string display;
  };
  // The message says Wow.exe even when the exe is the child program, so that name does not come
  // from the path. A missing exe, folder or prefix gives os error 2, and a file without execute
  // permission gives 13.
  const Case cases[] = {
      {"missing exe", dir / "none" / "Wow.exe", dir.path(), std::nullopt,
       "wow launcher error: spawn Wow.exe failed: No such file or directory (os error 2)"},
      {"not executable", dir / "wotlk" / "Wow.exe", dir / "wotlk", std::nullopt,
       "wow launcher error: spawn Wow.exe failed: Permission denied (os error 13)"},
      {"missing working folder", kChild, dir / "gone", std::nullopt,
       "wow launcher error: spawn Wow.exe failed: No such file or directory (os error 2)"},
      {"missing prefix program", dir / "wotlk" / "Wow.exe", dir / "wotlk", (dir / "no-wine").string(),
       "wow launcher error: spawn Wow.exe failed: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto status = rt::block_on(DefaultProcessSpawner(c.prefix).spawn_game(c.exe, c.working_dir));
    ASSERT_FALSE(status.ok()) << c.label;
    EXPECT_EQ(status.error().tag(), AppError::Tag::WowLauncher) << c.label;
    EXPECT_EQ(status.error().display(), c.display) << c.label;
  }
}

TEST(OpenFolder, RunsXdgOpenWithTheAbsolutePathAsOneArgument) {
  ChildEnv env;
  fs::create_directories(env.dir / "path-bin");
  fs::create_symlink(kChild, env.dir / "path-bin" / "xdg-open");
  // A folder named like shell options and commands. It must reach xdg-open as a single absolute
  // argument.
  fs::create_directories(env.dir / "-n ; rm -rf x");
  // PATH holds only the link named xdg-open, so open_folder finds the child under that name.
  ScopedEnv path("PATH", (env.dir / "path-bin").string());
  ScopedCwd cwd(env.dir.path());

  auto status = open_folder("-n ; rm -rf x");
  ASSERT_TRUE(status.ok()) << status.error().display();
  auto rec = wait_record(env.record);
  ASSERT_TRUE(rec.has_value());
  // argv[0] is the bare name found through PATH. The relative folder is made absolute from the
  // working folder.
  EXPECT_EQ(rec->args, (std::vector<std::string>{"xdg-open", (env.dir / "-n ; rm -rf x").string()}));
  EXPECT_TRUE(reaped((*rec)["pid"]));
}

TEST(OpenFolder, MissingOpenerIsAnIoError) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path().string());
  // PATH names an empty folder, so no opener is found. The error is the plain OS error, not a
  // launcher error.
  auto status = open_folder(dir.path());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().display(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qelvarn::platform

// Starting the game on Windows: the program starts {client}\Wow.exe itself,
// checked with the stand-in game built as Wow.exe, which records what it
// was started with. Built for Windows only.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <chrono>
#include <cwctype>
#include <string>

#include "platform/process.h"
#include "platform/windows_error.h"
#include "runtime/runtime.h"
#include "test_support.h"

namespace qelvarn::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// The stand-in's record of its start: the lines after "start", up to and
// including "cwd".
std::string start_record(const fs::path& client) {
  std::string log;
  testing::wait_for([&] {
    log = testing::read_file(client / "games.log");
    return log.find("exit ") != std::string::npos;
  }, 20s);
  const auto from = log.find("args ");
  const auto cwd_end = log.find('\n', log.find("cwd "));
  if (from == std::string::npos || cwd_end == std::string::npos) return "<no record> " + log;
  return log.substr(from, cwd_end + 1 - from);
}

// No arguments and the client folder as working folder, for a folder named
// in ASCII and for one named outside it (é, Cyrillic, CJK, an emoji).
TEST(WindowsGameSpawn, StartsWowExeWithNoArgumentsInTheClientFolder) {
  testing::TempDir dir;
  for (const char* name : {"wotlk", "Cli\xc3\xa9nt \xd0\x98\xd0\xb3\xd1\x80\xd0\xb0 \xe6\xb8\xb8\xe6\x88\x8f \xf0\x9f\x8e\xae"}) {
    SCOPED_TRACE(name);
    const fs::path client = dir / fs::path(std::u8string(reinterpret_cast<const char8_t*>(name)));
    fs::create_directories(client);
    fs::copy_file(QELVARN_STANDIN_GAME, client / "Wow.exe");
    DefaultProcessSpawner spawner;
    auto status = rt::block_on(spawner.spawn_game(client / "Wow.exe", client));
    ASSERT_TRUE(status.ok()) << status.error().display();
    EXPECT_EQ(start_record(client), "args 0\ncwd " + utf8(client) + "\n");
  }
}

// A client folder without Wow.exe: the launcher error with the system's own
// text for a missing file.
TEST(WindowsGameSpawn, MissingWowExeIsALauncherErrorWithTheSystemText) {
  testing::TempDir dir;
  fs::create_directories(dir / "wotlk");
  auto status = rt::block_on(DefaultProcessSpawner().spawn_game(dir / "wotlk" / "Wow.exe", dir / "wotlk"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().tag(), AppError::Tag::WowLauncher);
  EXPECT_EQ(status.error().display(),
            "wow launcher error: spawn Wow.exe failed: " + detail::windows_error(ERROR_FILE_NOT_FOUND).display());
  EXPECT_NE(status.error().display().find("(os error 2)"), std::string::npos) << status.error().display();
}

// A client folder written with the long-path prefix is the same folder; one
// too deep for Windows to start a program in says so.
TEST(WindowsGameSpawn, PrefixedAndTooDeepClientFolders) {
  testing::TempDir dir;
  const fs::path client = fs::absolute(dir / "wotlk");
  fs::create_directories(client);
  fs::copy_file(QELVARN_STANDIN_GAME, client / "Wow.exe");
  const fs::path prefixed = fs::path(L"\\\\?\\" + client.native());
  DefaultProcessSpawner spawner;
  auto status = rt::block_on(spawner.spawn_game(prefixed / "Wow.exe", prefixed));
  ASSERT_TRUE(status.ok()) << status.error().display();
  EXPECT_EQ(start_record(client), "args 0\ncwd " + utf8(client) + "\n");

  fs::path deep = client;
  while (deep.native().size() < 270) deep /= L"deeper-folder";
  auto too_deep = rt::block_on(spawner.spawn_game(deep / "Wow.exe", deep));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_NE(too_deep.error().display().find("move the client to a shorter path"), std::string::npos)
      << too_deep.error().display();
}

// A Wow.exe that is no program: the system's text names it, with no raw
// insert ("%1") left in it.
TEST(WindowsGameSpawn, AWowExeThatIsNoProgramIsNamedInTheError) {
  testing::TempDir dir;
  fs::create_directories(dir / "wotlk");
  testing::write_file(dir / "wotlk" / "Wow.exe", "not a program at all");
  auto status = rt::block_on(DefaultProcessSpawner().spawn_game(dir / "wotlk" / "Wow.exe", dir / "wotlk"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().display().find('%'), std::string::npos) << status.error().display();
  EXPECT_NE(status.error().display().find("(os error 193)"), std::string::npos) << status.error().display();
  EXPECT_EQ(detail::windows_error(ERROR_BAD_EXE_FORMAT).display().find('%'), std::string::npos);
  EXPECT_EQ(detail::fill_inserts("Bad EXE format for %1.", "C:\\Wow.exe"), "Bad EXE format for C:\\Wow.exe.");
  EXPECT_EQ(detail::fill_inserts("%1 is not %2!s! 100%%", ""), "the file is not the file 100%");
}

// While a game it started runs, the spawner knows its folder however the
// folder is spelt: letter case, a trailing separator, '/' for '\\'.
TEST(WindowsGameSpawn, ARunningGameIsKnownByItsFolderHoweverSpelt) {
  testing::TempDir dir;
  const fs::path client = dir / "Wotlk";
  fs::create_directories(client);
  fs::create_directories(dir / "tbc");
  fs::copy_file(QELVARN_STANDIN_GAME, client / "Wow.exe");
  testing::ScopedEnv stay("STANDIN_GAME_STAY", "1");
  DefaultProcessSpawner spawner;
  auto status = rt::block_on(spawner.spawn_game(client / "Wow.exe", client));
  ASSERT_TRUE(status.ok()) << status.error().display();
  ASSERT_TRUE(testing::wait_for([&] { return testing::read_file(client / "games.log").find("cwd ") != std::string::npos; }, 20s));
  std::wstring upper = client.native(), slashes = client.native();
  for (auto& c : upper) c = static_cast<wchar_t>(::towupper(c));
  for (auto& c : slashes)
    if (c == L'\\') c = L'/';
  for (const std::wstring& spelling : {client.native(), upper, client.native() + L"\\", slashes, slashes + L"/"}) {
    SCOPED_TRACE(utf8(spelling));
    EXPECT_TRUE(spawner.game_running(fs::path(spelling)));
  }
  EXPECT_FALSE(spawner.game_running(dir / "tbc"));
  testing::write_file(client / "close-game", "");
  EXPECT_TRUE(testing::wait_for([&] { return !spawner.game_running(client); }, 20s));
}

}  // namespace
}  // namespace qelvarn::platform
#endif

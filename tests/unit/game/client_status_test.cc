#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "game/client_download.h"
#include "test_support.h"

namespace qelvarn {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

TEST(ClientStatus, FourClientsInOrderWithPresence) {
  TempDir dir;
  fs::path users = dir / "users";
  ClientRoots roots{dir / "moved" / "wotlk", users, dir / "config"};
  ScopedEnv tbc("QELVARN_TBC_ROOT", (dir / "ignored").string());
  // wotlk: complete; tbc: no Data; vanilla: Data is a file; cataclysm: a
  // folder named Wow.exe.
  write_file(roots.wotlk_root / "Wow.exe", "MZ");
  fs::create_directories(roots.wotlk_root / "Data");
  write_file(users / "tbc" / "Wow.exe", "MZ");
  write_file(users / "vanilla" / "Wow.exe", "MZ");
  write_file(users / "vanilla" / "Data", "file");
  fs::create_directories(users / "cataclysm" / "Wow.exe");
  fs::create_directories(users / "cataclysm" / "Data");
  auto json = nlohmann::json::parse(client_statuses_json(client_statuses(roots, users)));
  EXPECT_EQ(json, nlohmann::json::parse(R"([
    {"expansion":"wotlk","path":")" + roots.wotlk_root.string() + R"(","present":true},
    {"expansion":"tbc","path":")" + (users / "tbc").string() + R"(","present":false},
    {"expansion":"vanilla","path":")" + (users / "vanilla").string() + R"(","present":false},
    {"expansion":"cataclysm","path":")" + (users / "cataclysm").string() + R"(","present":false}])"));
  // Key order is fixed.
  EXPECT_EQ(client_statuses_json({{"tbc", "/x", false}}), R"([{"expansion":"tbc","path":"/x","present":false}])");
}

TEST(ClientStatus, OpenClientFolder) {
  TempDir dir;
  fs::path users = dir / "users";
  ClientRoots roots{dir / "moved" / "wotlk", users, dir / "config"};
  // A stand-in file browser that records its arguments.
  fs::path bin = dir / "bin";
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + (dir / "opened.tmp").string() + "\"\nmv \"" +
                                   (dir / "opened.tmp").string() + "\" \"" + (dir / "opened").string() + "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));

  struct Case {
    std::string arg;
    fs::path folder;
  };
  for (const auto& c : std::vector<Case>{{"wotlk", roots.wotlk_root}, {"tbc", users / "tbc"}, {"WOTLK", users / "WOTLK"},
                                         {"any-name", users / "any-name"}}) {
    SCOPED_TRACE(c.arg);
    fs::remove(dir / "opened");
    auto r = open_client_folder(roots, users, c.arg);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(fs::is_directory(c.folder));
    ASSERT_TRUE(testing::wait_for([&] { return fs::exists(dir / "opened"); }));
    EXPECT_EQ(read_file(dir / "opened"), "1\n" + c.folder.string() + "\n");
  }

  fs::remove(dir / "opened");
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "C:", "/etc", std::string("a\0b", 3)}) {
    auto r = open_client_folder(roots, users, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "invalid client folder name: " + bad);
  }
  EXPECT_EQ(fs::directory_iterator(users) == fs::directory_iterator(), false);
  std::set<std::string> made;
  for (const auto& e : fs::directory_iterator(users)) made.insert(e.path().filename().string());
  EXPECT_EQ(made, (std::set<std::string>{"tbc", "WOTLK", "any-name"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(dir / "opened"));

  // No file browser at all: the system's error text.
  ScopedEnv empty_path("PATH", (dir / "empty").string());
  auto r = open_client_folder(roots, users, "tbc");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qelvarn

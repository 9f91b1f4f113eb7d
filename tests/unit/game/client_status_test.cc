#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "game/client_download.h"
#include "platform/path_bytes.h"
#include "test_support.h"
#include "unit/links.h"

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
  roots.tbc_root = dir / "ignored";  // the launch's tbc folder: not the status's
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
  auto status = [](const std::string& expansion, const fs::path& path, bool present) {
    return nlohmann::json{{"expansion", expansion}, {"path", path.string()}, {"present", present}};
  };
  EXPECT_EQ(json, nlohmann::json::array({status("wotlk", roots.wotlk_root, true), status("tbc", users / "tbc", false),
                                         status("vanilla", users / "vanilla", false),
                                         status("cataclysm", users / "cataclysm", false)}));
  // Key order is fixed.
  EXPECT_EQ(client_statuses_json({{"tbc", "/x", false}}), R"([{"expansion":"tbc","path":"/x","present":false}])");
}

// Client folders that cannot be examined: each only means "not present",
// never an exception. Root may read every folder whatever its mode, so the
// failures come from the paths themselves: a link loop (ELOOP), a component
// that is a file (ENOTDIR) and a name longer than NAME_MAX (ENAMETOOLONG).
TEST(ClientStatus, PathsThatCannotBeExaminedAreNotPresent) {
  TempDir dir;
  fs::path users = dir / "users";
  fs::create_directories(users);
  ClientRoots roots{dir / "loop", users, dir / "config"};
  // Where links cannot be made (Windows without the right to), the linked
  // cases stay absent, which only means "not present" too.
  // wotlk: the root is a link loop a -> b -> a.
  testing::make_symlink(dir / "loop-b", dir / "loop");
  testing::make_symlink(dir / "loop", dir / "loop-b");
  // tbc: Wow.exe is there, Data is a link to itself.
  write_file(users / "tbc" / "Wow.exe", "MZ");
  testing::make_symlink(users / "tbc" / "Data", users / "tbc" / "Data");
  // vanilla: the root is a file, so {root}/Wow.exe fails with ENOTDIR.
  write_file(users / "vanilla", "not a folder");
  // cataclysm: Wow.exe is a link whose target name is too long.
  fs::create_directories(users / "cataclysm" / "Data");
  testing::make_symlink(users / std::string(300, 'x'), users / "cataclysm" / "Wow.exe");

  std::vector<ClientStatus> list;
  ASSERT_NO_THROW(list = client_statuses(roots, users));
  ASSERT_EQ(list.size(), 4u);
  for (const auto& s : list) EXPECT_FALSE(s.present) << s.expansion;
  auto json = nlohmann::json::parse(client_statuses_json(list));
  EXPECT_EQ(json[0]["path"], (dir / "loop").string());

  // A name too long for the file system as the root itself.
  EXPECT_FALSE(client_status_of("tbc", users / std::string(300, 'y')).present);
}

TEST(ClientStatus, OpenClientFolder) {
  TempDir dir;
  fs::path users = dir / "users";
  ClientRoots roots{dir / "moved" / "wotlk", users, dir / "config"};
#ifdef _WIN32
  // A stand-in "explorer" built beside this program (found first by the
  // program search) records its arguments; folder names with spaces and
  // outside ASCII reach it as one argument.
  users = dir / std::wstring(L"Jeux vid\u00e9o \u0438\u0433\u0440\u044b") / "users";
  roots = ClientRoots{dir / "moved" / "wotlk", users, dir / "config"};
  ScopedEnv record("QELVARN_STANDIN_RECORD", platform::path_to_utf8(dir / "opened"));
  for (const auto& [arg, folder] : std::vector<std::pair<std::string, fs::path>>{
           {"wotlk", roots.wotlk_root}, {"tbc", users / "tbc"}, {"any name", users / "any name"}}) {
    SCOPED_TRACE(arg);
    fs::remove(dir / "opened");
    auto r = open_client_folder(roots, users, arg);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(fs::is_directory(folder));
    ASSERT_TRUE(testing::wait_for([&] { return fs::exists(dir / "opened"); }));
    EXPECT_EQ(read_file(dir / "opened"), "1\n" + platform::path_to_utf8(folder) + "\n");
  }
  fs::remove(dir / "opened");
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "C:", "/etc", "C:\\Windows", std::string("a\0b", 3)}) {
    auto r = open_client_folder(roots, users, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "invalid client folder name: " + bad);
  }
  std::set<std::string> made;
  for (const auto& e : fs::directory_iterator(users)) made.insert(platform::path_to_utf8(e.path().filename()));
  EXPECT_EQ(made, (std::set<std::string>{"tbc", "any name"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(dir / "opened"));
#else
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
#endif
}

}  // namespace
}  // namespace qelvarn

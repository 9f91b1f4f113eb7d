// Windows' own behaviour of the file facilities; built for Windows only.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/durable_files.h"
#include "platform/files.h"
#include "test_support.h"

namespace qelvarn::platform {
namespace {

namespace fs = std::filesystem;

// A target another process holds open without sharing deletion (as the
// game holds its files) cannot be replaced: the system's text says so, the
// old content stays and no temporary file is left behind.
TEST(WindowsFiles, ReplacingAFileHeldOpenFailsAndLosesNothing) {
  testing::TempDir dir;
  const fs::path target = dir / "Config.wtf";
  ASSERT_TRUE(write_file_replacing(target, "old\r\n", kSharedFile).ok());
  HANDLE held = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto r = write_file_replacing(target, "new\r\n", kSharedFile);
  ::CloseHandle(held);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().display().find("(os error"), std::string::npos) << r.error().display();
  EXPECT_EQ(::qelvarn::platform::read_file(target).value(), "old\r\n");
  std::size_t entries = 0;
  for (auto it = fs::directory_iterator(dir.path()); it != fs::directory_iterator(); ++it) ++entries;
  EXPECT_EQ(entries, 1u);
  ASSERT_TRUE(write_file_replacing(target, "new\r\n", kSharedFile).ok());
  EXPECT_EQ(::qelvarn::platform::read_file(target).value(), "new\r\n");
}

// Deep folders beyond the classic path limit, with names outside ASCII.
TEST(WindowsFiles, DeepFoldersWithNamesOutsideAscii) {
  testing::TempDir dir;
  fs::path deep = dir.path();
  for (int i = 0; i < 30; ++i) deep /= L"Ünïcødé-папка-" + std::to_wstring(i);
  ASSERT_TRUE(create_dirs(deep, kSharedFolder).ok());
  ASSERT_TRUE(write_file_replacing(deep / L"realmlist.wtf", "set realmlist x\r\n", kSharedFile).ok());
  EXPECT_EQ(::qelvarn::platform::read_file(deep / L"realmlist.wtf").value(), "set realmlist x\r\n");
}

// The recursive delete: read-only files go, a link to a folder elsewhere
// goes without what it names, a tree beyond the classic path limit goes, and
// a file another process holds open ends the call with the system's error
// (its folder stays) instead of a delete that never ends.
TEST(WindowsFiles, RemovingATreeEndsAndNeverLeavesIt) {
  testing::TempDir dir;
  const fs::path outside = dir / "outside";
  ASSERT_TRUE(create_dirs(outside, kSharedFolder).ok());
  ASSERT_TRUE(write_file_replacing(outside / "keep.txt", "keep", kSharedFile).ok());

  const fs::path tree = dir / "tree";
  fs::path deep = tree;
  for (int i = 0; i < 30; ++i) deep /= L"Ünïcødé-папка-" + std::to_wstring(i);
  ASSERT_TRUE(create_dirs(deep, kSharedFolder).ok());
  ASSERT_TRUE(write_file_replacing(deep / "deep.txt", "x", kSharedFile).ok());
  const fs::path read_only = tree / "SavedVariables" / "Recount.lua";
  ASSERT_TRUE(create_dirs(read_only.parent_path(), kSharedFolder).ok());
  ASSERT_TRUE(write_file_replacing(read_only, "Recount = {}", kSharedFile).ok());
  ASSERT_TRUE(::SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
  const bool linked = ::CreateSymbolicLinkW((tree / "link").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);

  ASSERT_TRUE(remove_tree(tree).ok());
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(outside / "keep.txt")) << (linked ? "followed the link" : "no link made");
  EXPECT_TRUE(remove_tree(tree).ok()) << "a missing tree is no error";

  ASSERT_TRUE(create_dirs(tree / "a", kSharedFolder).ok());
  ASSERT_TRUE(write_file_replacing(tree / "a" / "held.txt", "x", kSharedFile).ok());
  ASSERT_TRUE(write_file_replacing(tree / "b.txt", "x", kSharedFile).ok());
  HANDLE held = ::CreateFileW((tree / "a" / "held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto r = remove_tree(tree);
  ::CloseHandle(held);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().display().find("(os error"), std::string::npos) << r.error().display();
  EXPECT_TRUE(fs::exists(tree / "a" / "held.txt"));
  EXPECT_FALSE(fs::exists(tree / "b.txt")) << "the rest of the tree is still removed";
  EXPECT_TRUE(remove_tree(tree).ok());
  EXPECT_FALSE(fs::exists(tree));
}

}  // namespace
}  // namespace qelvarn::platform
#endif

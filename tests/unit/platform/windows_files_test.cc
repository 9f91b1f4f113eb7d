// Windows' own behaviour of the file facilities; built for Windows only.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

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
  EXPECT_EQ(read_file(target).value(), "old\r\n");
  std::size_t entries = 0;
  for (auto it = fs::directory_iterator(dir.path()); it != fs::directory_iterator(); ++it) ++entries;
  EXPECT_EQ(entries, 1u);
  ASSERT_TRUE(write_file_replacing(target, "new\r\n", kSharedFile).ok());
  EXPECT_EQ(read_file(target).value(), "new\r\n");
}

// Deep folders beyond the classic path limit, with names outside ASCII.
TEST(WindowsFiles, DeepFoldersWithNamesOutsideAscii) {
  testing::TempDir dir;
  fs::path deep = dir.path();
  for (int i = 0; i < 30; ++i) deep /= L"Ünïcødé-папка-" + std::to_wstring(i);
  ASSERT_TRUE(create_dirs(deep, kSharedFolder).ok());
  ASSERT_TRUE(write_file_replacing(deep / L"realmlist.wtf", "set realmlist x\r\n", kSharedFile).ok());
  EXPECT_EQ(read_file(deep / L"realmlist.wtf").value(), "set realmlist x\r\n");
}

}  // namespace
}  // namespace qelvarn::platform
#endif

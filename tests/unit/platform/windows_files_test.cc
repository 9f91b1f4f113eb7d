// Windows' own behaviour of the file facilities; built for Windows only.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/durable_files.h"
#include "platform/file_info.h"
#include "platform/files.h"
#include "platform/updater_platform.h"
#include "platform/windows_paths.h"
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

bool read_only(const fs::path& p) {
  const DWORD attributes = ::GetFileAttributesW(detail::wide_path(p).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}
void set_read_only(const fs::path& p) {
  ASSERT_TRUE(::SetFileAttributesW(detail::wide_path(p).c_str(), FILE_ATTRIBUTE_READONLY)) << p;
}

// Windows refuses to rename over a read-only file; Wine allows it. Every
// rename over a file goes through the one call that refuses it here too, so
// the cases below fail under Wine as they would on Windows when a read-only
// file is not dealt with first.
TEST(WindowsFiles, RenamingOverAReadOnlyFileIsRefusedAsOnWindows) {
  testing::TempDir dir;
  ASSERT_TRUE(write_file_replacing(dir / "from", "new", kSharedFile).ok());
  ASSERT_TRUE(write_file_replacing(dir / "to", "old", kSharedFile).ok());
  set_read_only(dir / "to");
  const std::wstring from = detail::wide_path(dir / "from"), to = detail::wide_path(dir / "to");
  EXPECT_FALSE(detail::move_file(from, to, MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(::qelvarn::platform::read_file(dir / "to").value(), "old");
  ASSERT_TRUE(::SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(detail::move_file(from, to, MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(::qelvarn::platform::read_file(dir / "to").value(), "new");
}

// Replacing a read-only file: the new content is written; permissions
// without the owner's write leave it read-only, others writable; nothing
// else is left in the folder.
TEST(WindowsFiles, ReplacingAReadOnlyFile) {
  testing::TempDir dir;
  const fs::path target = dir / "realmlist.wtf";
  ASSERT_TRUE(write_file_replacing(target, "old", kSharedFile).ok());
  set_read_only(target);
  EXPECT_EQ(regular_file_perms(target), static_cast<fs::perms>(0444));
  auto kept = write_file_replacing(target, "kept read-only", *regular_file_perms(target), "", true);
  ASSERT_TRUE(kept.ok()) << kept.error().display();
  EXPECT_EQ(::qelvarn::platform::read_file(target).value(), "kept read-only");
  EXPECT_TRUE(read_only(target));
  auto writable = write_file_replacing(target, "writable", kSharedFile);
  ASSERT_TRUE(writable.ok()) << writable.error().display();
  EXPECT_EQ(::qelvarn::platform::read_file(target).value(), "writable");
  EXPECT_FALSE(read_only(target));
  EXPECT_EQ(regular_file_perms(target), static_cast<fs::perms>(0666));
  EXPECT_EQ(list_folder(dir.path()).value().size(), 1u);
}

// Copies carry the content, never the read-only attribute, and replace a
// read-only copy made earlier.
TEST(WindowsFiles, CopiesCarryTheContentNotTheReadOnlyAttribute) {
  testing::TempDir dir;
  ASSERT_TRUE(write_file_replacing(dir / "source", "one", kSharedFile).ok());
  set_read_only(dir / "source");
  ASSERT_TRUE(copy_file_synced(dir / "source", dir / "copy").ok());
  EXPECT_EQ(::qelvarn::platform::read_file(dir / "copy").value(), "one");
  EXPECT_FALSE(read_only(dir / "copy"));
  set_read_only(dir / "copy");  // as an earlier version made it
  ASSERT_TRUE(::SetFileAttributesW(detail::wide_path(dir / "source").c_str(), FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(write_file_replacing(dir / "source", "two", kSharedFile).ok());
  auto copied = copy_file_synced(dir / "source", dir / "copy");
  ASSERT_TRUE(copied.ok()) << copied.error().display();
  EXPECT_EQ(::qelvarn::platform::read_file(dir / "copy").value(), "two");
  EXPECT_FALSE(read_only(dir / "copy"));
  set_read_only(dir / "copy");
  EXPECT_TRUE(remove_file(dir / "copy").ok());
  EXPECT_FALSE(fs::exists(dir / "copy"));
  EXPECT_TRUE(remove_file(dir / "copy").ok()) << "a missing file is no error";
}

// The program file set aside by an update: a read-only program leaves no
// read-only file behind, so the next update can set the program aside again
// over the last one, and the file set aside can be removed.
TEST(WindowsFiles, UpdatingAReadOnlyProgramFile) {
  testing::TempDir dir;
  const fs::path program = dir / "qelvarn.exe";
  ASSERT_TRUE(write_file_replacing(program, "v1", kSharedFile).ok());
  set_read_only(program);
  const std::string v2 = "v2", v3 = "v3";
  auto first = replace_program_file(program, {reinterpret_cast<const uint8_t*>(v2.data()), v2.size()});
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_FALSE(read_only(dir / "qelvarn.exe.old"));
  set_read_only(program);
  set_read_only(dir / "qelvarn.exe.old");  // as an earlier version left it
  auto second = replace_program_file(program, {reinterpret_cast<const uint8_t*>(v3.data()), v3.size()});
  ASSERT_TRUE(second.ok()) << second.error().display();
  EXPECT_EQ(::qelvarn::platform::read_file(program).value(), "v3");
  EXPECT_EQ(::qelvarn::platform::read_file(dir / "qelvarn.exe.old").value(), "v2");
  EXPECT_FALSE(read_only(dir / "qelvarn.exe.old"));
  EXPECT_TRUE(remove_file(dir / "qelvarn.exe.old").ok());
  EXPECT_FALSE(fs::exists(dir / "qelvarn.exe.old"));
}

// A folder beyond the classic path limit is listed as itself: its own
// entries with their kinds, never the working folder's; a missing deep
// folder is an error, not an empty list.
TEST(WindowsFiles, DeepFoldersAreListedAsThemselves) {
  testing::TempDir dir;
  fs::path deep = dir.path();
  while (deep.native().size() < 300) deep /= L"deep-folder-name-\u00e9";
  ASSERT_TRUE(create_dirs(deep / "sub", kSharedFolder).ok());
  ASSERT_TRUE(write_file_replacing(deep / "file.txt", "x", kSharedFile).ok());
  auto listed = list_folder(deep);
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  std::map<std::wstring, EntryKind> got;
  for (const auto& e : *listed) got[e.name.native()] = e.kind;
  EXPECT_EQ(got, (std::map<std::wstring, EntryKind>{{L"file.txt", EntryKind::File}, {L"sub", EntryKind::Folder}}));
  EXPECT_EQ(entry_kind(deep / "file.txt", true).value(), EntryKind::File);
  EXPECT_EQ(entry_kind(deep / "sub", false).value(), EntryKind::Folder);
  EXPECT_EQ(entry_kind(deep / "none", true).value(), EntryKind::Missing);
  EXPECT_FALSE(list_folder(deep / "none").ok());
  EXPECT_FALSE(list_folder(deep / "file.txt").ok());
  EXPECT_TRUE(regular_file_perms(deep / "file.txt").has_value());
}

}  // namespace
}  // namespace qelvarn::platform
#endif

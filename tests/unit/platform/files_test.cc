/*
 * Tests the platform file helpers against what a user might plant where a small file is expected.
 * read_small_file must read regular files, following links, up to a size bound. It must refuse
 * folders, FIFOs, device links and huge files with fixed messages, without blocking, and
 * read_small_text_file also requires UTF-8. File::create_replacing must put a fresh file at a name
 * whatever held it, never writing through a link, hard link or FIFO into another file. It must
 * leave a folder at the name untouched.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>

#include "platform/file_handle.h"
#include "test_support.h"
#include "unit/links.h"
#include "unit/planted_files.h"

namespace qelvarn::platform {
namespace {

namespace fs = std::filesystem;
using testing::Planted;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(ReadSmallFile, ReadsRegularFilesUpToTheBound) {
  TempDir dir;
  // 16 bytes is exactly the bound and passes; 17 is one over and fails with InvalidData.
  testing::write_file(dir / "exact", std::string(16, 'x'));
  testing::write_file(dir / "over", std::string(17, 'x'));
  testing::write_file(dir / "empty", "");
  // make_symlink reports false where links cannot be made, and the link check is then skipped.
  const bool links = testing::make_symlink(dir / "exact", dir / "link");

  auto exact = read_small_file(dir / "exact", 16);
  ASSERT_TRUE(exact) << exact.error().display();
  EXPECT_EQ(*exact, std::string(16, 'x'));
  if (links) {
    auto linked = read_small_file(dir / "link", 16);
    ASSERT_TRUE(linked) << "a link to a regular file is followed";
    EXPECT_EQ(*linked, *exact);
  }
  auto empty = read_small_file(dir / "empty", 16);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");

  auto over = read_small_file(dir / "over", 16);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), IoError::Kind::InvalidData);
  EXPECT_EQ(over.error().display(), "file is larger than 16 bytes");

  auto missing = read_small_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoError::Kind::NotFound);
  fs::create_directories(dir / "folder");
  auto folder = read_small_file(dir / "folder");
  ASSERT_FALSE(folder);
  // The expected text depends on the system: EISDIR on POSIX, access denied on Windows.
  EXPECT_EQ(folder.error().display(), testing::os_error_text(EISDIR, 5 /* ERROR_ACCESS_DENIED */));

  testing::write_file(dir / "latin1", "caf\xe9");
  auto text = read_small_text_file(dir / "latin1");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), "stream did not contain valid UTF-8");
}

TEST(ReadSmallFile, RefusesPlantedFilesWithoutBlockingOrReadingThem) {
  struct Case {
    Planted planted;
    std::string error;
  };
  const Case cases[] = {
      {Planted::Fifo, "not a regular file"},
      {Planted::DevZeroLink, "not a regular file"},
      {Planted::HugeSparseFile, "file is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    if (!testing::plantable(c.planted)) continue;
    TempDir dir;
    auto path = dir / "session.json";
    testing::plant(c.planted, path);
    // Starts as a success, so the check below passes only if the read really ran and failed.
    Result<std::string, IoError> got = std::string();
    // If the read hangs on the FIFO, returns_promptly unblocks it, so the hang shows up as a
    // failure.
    EXPECT_TRUE(testing::returns_promptly([&] { got = read_small_text_file(path); }, path))
        << testing::planted_name(c.planted);
    ASSERT_FALSE(got) << testing::planted_name(c.planted);
    EXPECT_EQ(got.error().display(), c.error) << testing::planted_name(c.planted);
  }
}


TEST(Files, CreateReplacingNeverWritesThroughWhatHeldTheName) {
  TempDir dir;
  const fs::path victim = dir / "outside" / "victim.txt";
  write_file(victim, "victim");
  struct Case {
    std::string label;
    std::function<bool(const fs::path&)> plant;  // false: not on this system
  };
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&) { return true; }},
      {"an older file", [](const fs::path& p) { write_file(p, std::string(5000, 'o')); return true; }},
      {"a symbolic link", [&](const fs::path& p) { return testing::make_symlink(victim, p); }},
      {"a dangling symbolic link", [&](const fs::path& p) { return testing::make_symlink(dir / "outside" / "new", p); }},
      {"a hard link", [&](const fs::path& p) { fs::create_hard_link(victim, p); return true; }},
#ifndef _WIN32
      {"a FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0666) == 0; }},
#endif
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own name (f0, f1, ...), and n grows even for skipped cases, so leftovers
    // never meet the next case.
    const fs::path name = dir / "in" / ("f" + std::to_string(n++));
    fs::create_directories(name.parent_path());
    if (!c.plant(name)) continue;
    auto file = File::create_replacing(name, kSharedFile);
    ASSERT_TRUE(file.ok()) << file.error().display();
    ASSERT_TRUE(file->write_all("new").ok());
    ASSERT_TRUE(file->close().ok());
    // The name now holds a regular file with only the new bytes, so the 5000-byte older file did
    // not survive either.
    EXPECT_FALSE(fs::is_symlink(name));
    EXPECT_EQ(read_file(name), "new");
  }
  EXPECT_EQ(read_file(victim), "victim");
  EXPECT_EQ(fs::hard_link_count(victim), 1u);
  EXPECT_FALSE(fs::exists(dir / "outside" / "new"));

  // A folder at the name stays, and so does what it holds.
  write_file(dir / "in" / "folder" / "kept", "kept");
  // A folder at the name is refused rather than removed. The error is EISDIR on POSIX and
  // file-exists on Windows.
  auto file = File::create_replacing(dir / "in" / "folder", kSharedFile);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().display(), testing::os_error_text(EISDIR, 80 /* ERROR_FILE_EXISTS */));
  EXPECT_EQ(read_file(dir / "in" / "folder" / "kept"), "kept");
}

}  // namespace
}  // namespace qelvarn::platform

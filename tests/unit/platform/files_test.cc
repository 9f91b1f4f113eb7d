#include "platform/files.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "unit/planted_files.h"

namespace qelvarn::platform {
namespace {

namespace fs = std::filesystem;
using testing::Planted;
using testing::TempDir;

TEST(ReadSmallFile, ReadsRegularFilesUpToTheBound) {
  TempDir dir;
  testing::write_file(dir / "exact", std::string(16, 'x'));
  testing::write_file(dir / "over", std::string(17, 'x'));
  testing::write_file(dir / "empty", "");
  fs::create_symlink(dir / "exact", dir / "link");

  auto exact = read_small_file(dir / "exact", 16);
  ASSERT_TRUE(exact) << exact.error().display();
  EXPECT_EQ(*exact, std::string(16, 'x'));
  auto linked = read_small_file(dir / "link", 16);
  ASSERT_TRUE(linked) << "a link to a regular file is followed";
  EXPECT_EQ(*linked, *exact);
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
  EXPECT_EQ(folder.error().display(), "Is a directory (os error 21)");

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
    TempDir dir;
    auto path = dir / "session.json";
    testing::plant(c.planted, path);
    Result<std::string, IoError> got = std::string();
    EXPECT_TRUE(testing::returns_promptly([&] { got = read_small_text_file(path); }, path))
        << testing::planted_name(c.planted);
    ASSERT_FALSE(got) << testing::planted_name(c.planted);
    EXPECT_EQ(got.error().display(), c.error) << testing::planted_name(c.planted);
  }
}

}  // namespace
}  // namespace qelvarn::platform

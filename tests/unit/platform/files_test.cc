#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "test_support.h"

namespace qelvarn::platform {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(Files, CreateReplacingNeverWritesThroughWhatHeldTheName) {
  TempDir dir;
  const fs::path victim = dir / "outside" / "victim.txt";
  write_file(victim, "victim");
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> plant;
  };
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&) {}},
      {"an older file", [](const fs::path& p) { write_file(p, std::string(5000, 'o')); }},
      {"a symbolic link", [&](const fs::path& p) { fs::create_symlink(victim, p); }},
      {"a dangling symbolic link", [&](const fs::path& p) { fs::create_symlink(dir / "outside" / "new", p); }},
      {"a hard link", [&](const fs::path& p) { fs::create_hard_link(victim, p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path name = dir / "in" / ("f" + std::to_string(n++));
    fs::create_directories(name.parent_path());
    c.plant(name);
    auto fd = create_replacing(name, 0644);
    ASSERT_TRUE(fd.ok()) << fd.error().display();
    ASSERT_EQ(::write(*fd, "new", 3), 3);
    ::close(*fd);
    EXPECT_FALSE(fs::is_symlink(name));
    EXPECT_EQ(read_file(name), "new");
  }
  EXPECT_EQ(read_file(victim), "victim");
  EXPECT_EQ(fs::hard_link_count(victim), 1u);
  EXPECT_FALSE(fs::exists(dir / "outside" / "new"));

  // A folder at the name stays, and so does what it holds.
  write_file(dir / "in" / "folder" / "kept", "kept");
  auto fd = create_replacing(dir / "in" / "folder", 0644);
  ASSERT_FALSE(fd.ok());
  EXPECT_EQ(fd.error().display(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(dir / "in" / "folder" / "kept"), "kept");
}

}  // namespace
}  // namespace qelvarn::platform

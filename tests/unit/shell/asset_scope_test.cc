/*
 * Tests that AssetScope turns a URL path into a file only when the file's real location lies
 * inside an allowed folder. resolve gives back the canonical path, or a status: 403 outside every
 * allowed folder, 404 missing or not a file, 400 malformed. url_of builds these URLs the way the
 * page does. Cases that need symbolic links are skipped where none can be made.
 */
#include "shell/asset_scope.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.h"
#include "unit/links.h"

namespace qelvarn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// url path of an absolute file path, each segment percent-encoded as the page
// does (on Windows the drive is the first segment: "/C%3A/users/...").
std::string url_of(const fs::path& p) {
  std::string out;
  for (const auto& part : p) {
    // The root separator is skipped so "/tmp/x" yields "/tmp/x" rather than "//tmp/x"; a drive
    // name such as "C:" is not equal to its root directory, so it stays and is encoded as "C%3A".
    if (!part.empty() && part == part.root_directory()) continue;
    out += "/";
    const std::u8string name = part.u8string();
    // Each UTF-8 byte is tested as unsigned, so "é" (bytes C3 A9) becomes "%C3%A9" and a space
    // becomes "%20".
    for (unsigned char c : std::string(name.begin(), name.end())) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
      else {
        // Room for '%', two hex digits and the terminator.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
      }
    }
  }
  return out;
}

TEST(AssetScope, ServesOnlyRealPathsInsideAllowedFolders) {
  TempDir tmp;
  fs::path allowed = tmp / "client-cache";
  fs::path outside = tmp / "secret";
  write_file(allowed / "talent-assets" / "mage.png", "png");
  write_file(allowed / "name with space" / "é.png", "x");
  write_file(outside / "key.txt", "secret");
  // The three links count only if all of them are made, and each case that needs them is skipped
  // otherwise.
  const bool links = testing::make_symlink(outside / "key.txt", allowed / "link-out.png") &&
                     testing::make_symlink(outside, allowed / "dir-out", true) &&
                     testing::make_symlink(allowed / "talent-assets" / "mage.png", tmp / "link-in.png");
  fs::create_directories(tmp / "client-cache-other");
  write_file(tmp / "client-cache-other" / "a.png", "a");

  AssetScope scope;
  ASSERT_TRUE(scope.allow_directory(allowed));
  EXPECT_FALSE(scope.allow_directory("relative/dir"));

  struct Case {
    std::string url;
    int status;  // 0: served
    // Only cases with this flag depend on `links`.
    bool needs_links = false;
  } cases[] = {
      {url_of(allowed / "talent-assets" / "mage.png"), 0},
      {url_of(allowed / "name with space" / "é.png"), 0},
      {url_of(tmp / "link-in.png"), 0, true},  // a link from outside to a file inside resolves inside
      {url_of(allowed / "link-out.png"), 403, true},
      {url_of(allowed / "dir-out" / "key.txt"), 403, true},
      {url_of(outside / "key.txt"), 403},
      {url_of(tmp / "client-cache-other" / "a.png"), 403},  // a sibling sharing the prefix
      {url_of(allowed / "talent-assets" / "missing.png"), 404},
      {url_of(allowed / "talent-assets"), 404},  // a folder is not a file
      {url_of(allowed) + "/talent-assets/../../secret/key.txt", 400},
      {url_of(allowed) + "/talent-assets/%2E%2E/mage.png", 400},
      {url_of(allowed) + "/talent-assets%2Fmage.png", 400},
      {url_of(allowed) + "/talent-assets%2fmage.png", 400},
      {url_of(allowed) + "/talent-assets%5Cmage.png", 400},
      {url_of(allowed) + "/talent-assets/mage.png%00.png", 400},
      {url_of(allowed) + "//talent-assets/mage.png", 400},
      {url_of(allowed) + "/./talent-assets/mage.png", 400},
      {url_of(allowed) + "/talent-assets/mage.png%G1", 400},
      {url_of(allowed) + "/talent-assets/mage.png%4", 400},
      {"relative", 400},
      {"", 400},
  };
  // The encoded-separator, dot-segment, NUL and bad-escape cases must give 400 even where the
  // decoded path would fall inside the allowed folder.
  for (const auto& c : cases) {
    if (c.needs_links && !links) continue;
    auto r = scope.resolve(c.url);
    if (c.status == 0) {
      ASSERT_TRUE(r) << c.url << " -> " << r.error();
      // A served path is its own canonical form, so links and dot segments are already resolved
      // out of it.
      EXPECT_EQ(r.value(), fs::canonical(r.value()));
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error(), c.status) << c.url;
    }
  }
}

TEST(AssetScope, FolderCreatedAfterItWasAllowedIsServed) {
  TempDir tmp;
  AssetScope scope;
  // The folder does not exist yet when it is allowed; the file written afterwards must still be
  // served.
  ASSERT_TRUE(scope.allow_directory(tmp / "later"));
  write_file(tmp / "later" / "x.png", "x");
  EXPECT_TRUE(scope.resolve(url_of(tmp / "later" / "x.png")));
}

TEST(AssetScope, NothingIsServedBeforeAFolderIsAllowed) {
  TempDir tmp;
  write_file(tmp / "x.png", "x");
  AssetScope scope;
  auto r = scope.resolve(url_of(tmp / "x.png"));
  ASSERT_FALSE(r);
  // An existing file is refused with 403, not 404, while no folder has been allowed.
  EXPECT_EQ(r.error(), 403);
}

TEST(AssetScope, ContentTypes) {
  EXPECT_EQ(content_type_for("a/b.PNG"), "image/png");
  EXPECT_EQ(content_type_for("b.jpg"), "image/jpeg");
  // Script-capable types are never served as such.
  EXPECT_EQ(content_type_for("b.svg"), "application/octet-stream");
  EXPECT_EQ(content_type_for("b.html"), "application/octet-stream");
  EXPECT_EQ(content_type_for("b"), "application/octet-stream");
}

}  // namespace
}  // namespace qelvarn

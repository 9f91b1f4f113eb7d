/*
 * Checks the embedded UI asset set against the built UI folder on disk. Each file there must be
 * found under its exact path and decode back to the same bytes, with nothing left over. The tests
 * also check content types by extension, that script hashes appear in the content security policy,
 * that damaged streams fail to decode, and that the page contains its title and mount point.
 * sha256_source computes the hash form the policy uses, so the expected hashes are rebuilt from
 * the decoded scripts.
 */
#include "shell/embedded_assets.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "shell/generated_context.h"
#include "test_support.h"

namespace qelvarn {
namespace {

// Hashes the bytes with SHA-256 and base64-encodes the 32-byte digest into 44 padded characters;
// the 64-byte buffer holds those and the terminating NUL. The result is wrapped as a quoted
// 'sha256-…' policy source.
std::string sha256_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64] = {};
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

// Every file of the built UI folder is in the set and decodes to its bytes;
// nothing else is.
TEST(EmbeddedAssets, EveryBuiltFileDecodesToItsOriginalBytes) {
  const std::filesystem::path dist = QELVARN_ASSET_SOURCE_DIR;
  const EmbeddedAssetSet& set = embedded_asset_set();
  size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Lookup keys are "/" plus the path relative to the folder with forward slashes, so
    // dist/assets/app.js is looked up as "/assets/app.js".
    std::string path = "/" + std::filesystem::relative(e.path(), dist).generic_string();
    const EmbeddedAsset* asset = set.find(path);
    ASSERT_NE(asset, nullptr) << path;
    auto decoded = decode_asset(*asset);
    ASSERT_TRUE(decoded) << path;
    EXPECT_EQ(*decoded, testing::read_file(e.path())) << path;
  }
  // Equal counts mean the set holds no asset beyond the files found on disk.
  EXPECT_EQ(set.assets.size(), files);
  EXPECT_TRUE(set.page_script_hashes.empty());
}

TEST(EmbeddedAssets, LookupIsExactAndCaseSensitive) {
  const EmbeddedAssetSet& set = embedded_asset_set();
  ASSERT_NE(set.find("/index.html"), nullptr);
  for (const char* miss : {"/INDEX.html", "/Index.html", "index.html", "/index.html ", "/index.htm", "/", "",
                           "/assets", "/assets/", "//index.html"})
    EXPECT_EQ(set.find(miss), nullptr) << miss;
}

TEST(EmbeddedAssets, ContentTypesByKind) {
  const EmbeddedAssetSet& set = embedded_asset_set();
  std::set<std::string> seen;
  for (const auto& a : set.assets) {
    std::string_view p = a.path;
    // The extension keeps its dot, so "/assets/app.js" gives ".js"; any extension not listed maps
    // to "" and is skipped.
    auto ext = p.substr(p.rfind('.'));
    std::string_view want = ext == ".html"                      ? "text/html"
                            : ext == ".js"                      ? "text/javascript"
                            : ext == ".css"                     ? "text/css"
                            : ext == ".png"                     ? "image/png"
                            : ext == ".woff" || ext == ".woff2" ? "application/font-woff"
                                                                : "";
    if (want.empty()) continue;
    EXPECT_EQ(a.content_type, want) << p;
    seen.insert(std::string(ext));
  }
  // Requiring at least one .html and one .js keeps the check from passing on an empty set.
  EXPECT_TRUE(seen.count(".html"));
  EXPECT_TRUE(seen.count(".js"));
}

TEST(EmbeddedAssets, ScriptHashesMatchTheScriptsAndEnterThePolicy) {
  const EmbeddedAssetSet& set = embedded_asset_set();
  std::set<std::string> want;
  for (const auto& a : set.assets) {
    if (a.content_type != "text/javascript") continue;
    // Only JavaScript assets contribute, and the sets are compared exactly, so a missing or extra
    // hash fails.
    want.insert(sha256_source(*decode_asset(a)));
  }
  std::set<std::string> got;
  for (auto h : set.global_script_hashes) {
    // 53 is 8 characters of "'sha256-", 44 of base64 and 1 closing quote.
    EXPECT_EQ(h.size(), 53u) << h;
    got.insert(std::string(h));
    EXPECT_NE(set.csp.find(h), std::string_view::npos) << "policy lacks " << h;
  }
  EXPECT_EQ(got, want);
  EXPECT_NE(set.csp.find("script-src 'self'"), std::string_view::npos);
  EXPECT_EQ(set.csp.find("unsafe-eval"), std::string_view::npos);
}

TEST(EmbeddedAssets, CorruptStreamDoesNotDecode) {
  const EmbeddedAsset* page = embedded_asset_set().find("/index.html");
  ASSERT_NE(page, nullptr);
  // Halving the stream while keeping decoded_size, and below adding trailing bytes, must both
  // fail: decoding accepts only a stream that is complete and has nothing after it.
  std::string cut(page->data.substr(0, page->data.size() / 2));
  EmbeddedAsset truncated{page->path, cut, page->content_type, page->decoded_size};
  EXPECT_FALSE(decode_asset(truncated));
  std::string longer(page->data);
  longer += "trailing";
  EmbeddedAsset padded{page->path, longer, page->content_type, page->decoded_size};
  EXPECT_FALSE(decode_asset(padded));
}

TEST(EmbeddedAssets, PageHasTitleAndMountPoint) {
  auto page = decode_asset(*embedded_asset_set().find("/index.html"));
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<title>Qelvarn</title>"), std::string::npos);
  EXPECT_NE(page->find("id=\"app\""), std::string::npos);
}

}  // namespace
}  // namespace qelvarn

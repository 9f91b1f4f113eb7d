#include "shell/web_response.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace qelvarn {
namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

const Headers kStatusOnly = {{"Content-Type", "text/plain"}};

// The page gets its content type, nosniff and the set's policy; other files
// the first two; query and fragment do not change the path.
TEST(WebResponse, AppSchemeServesTheEmbeddedFilesWithTheirHeaders) {
  const EmbeddedAssetSet& set = embedded_asset_set();
  const PageSource page = PageSource::embedded();

  WebResponse index = app_scheme_response(&set, page, "qelvarn://localhost/index.html?reload=1#top");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, *decode_asset(*set.find("/index.html")));
  ASSERT_FALSE(set.csp.empty());
  EXPECT_EQ(index.headers, (Headers{{"Content-Type", "text/html"},
                                    {"X-Content-Type-Options", "nosniff"},
                                    {"Content-Security-Policy", std::string(set.csp)}}));

  for (const auto& asset : set.assets) {
    if (asset.content_type == "text/html") continue;
    WebResponse r = app_scheme_response(&set, page, "qelvarn://localhost" + std::string(asset.path));
    EXPECT_EQ(r.status, 200) << asset.path;
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", std::string(asset.content_type)},
                                  {"X-Content-Type-Options", "nosniff"}}))
        << asset.path;
  }

  // A development build's page names the development server in its policy.
  auto dev = PageSource::dev_server("http://localhost:1420/");
  ASSERT_TRUE(dev);
  WebResponse dev_index = app_scheme_response(&set, *dev, "qelvarn://localhost/index.html");
  ASSERT_EQ(dev_index.headers.size(), 3u);
  EXPECT_EQ(dev_index.headers.back().second, dev->content_security_policy(set.csp));
  EXPECT_NE(dev_index.headers.back().second, std::string(set.csp));
}

TEST(WebResponse, AppSchemeAnswersNotFoundOutsideTheSet) {
  const EmbeddedAssetSet& set = embedded_asset_set();
  for (const char* uri : {"qelvarn://localhost/missing.js", "qelvarn://localhost/", "qelvarn://localhost/INDEX.html",
                          "qelvarn://localhostx/index.html", "qelvarn://other/index.html", "http://localhost/index.html",
                          "asset://localhost/index.html", "qelvarn://localhost", ""}) {
    WebResponse r = app_scheme_response(&set, PageSource::embedded(), uri);
    EXPECT_EQ(r.status, 404) << uri;
    EXPECT_TRUE(r.body.empty()) << uri;
    EXPECT_EQ(r.headers, kStatusOnly) << uri;
  }
  EXPECT_EQ(app_scheme_response(nullptr, PageSource::embedded(), "qelvarn://localhost/index.html").status, 404);
}

TEST(WebResponse, AStoredStreamThatDoesNotDecodeIsAServerError) {
  const EmbeddedAsset broken[] = {{"/index.html", "not a brotli stream at all", "text/html", 10}};
  EmbeddedAssetSet set;
  set.assets = broken;
  WebResponse r = app_scheme_response(&set, PageSource::embedded(), "qelvarn://localhost/index.html");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(r.headers, kStatusOnly);
}

TEST(WebResponse, AssetSchemeServesOnlyTheScope) {
  testing::TempDir tmp;
  fs::path allowed = tmp / "client-cache";
  testing::write_file(allowed / "icons" / "mage.png", "png bytes");
  testing::write_file(tmp / "secret.txt", "secret");
  AssetScope scope;
  ASSERT_TRUE(scope.allow_directory(allowed));
  // The folder as an address path: "/tmp/..." here, "/C:/Users/..." on Windows.
  std::string folder = tmp.path().generic_string();
  if (folder.front() != '/') folder.insert(0, "/");
  const std::string base = "asset://localhost" + folder;

  WebResponse ok = asset_scheme_response(scope, base + "/client-cache/icons/mage.png?v=2");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "png bytes");
  EXPECT_EQ(ok.headers, (Headers{{"Content-Type", "image/png"}, {"X-Content-Type-Options", "nosniff"}}));

  const std::pair<std::string, int> refused[] = {
      {base + "/secret.txt", 403},
      {base + "/client-cache/icons/missing.png", 404},
      {base + "/client-cache/../secret.txt", 400},
      {base + "/client-cache/icons%2Fmage.png", 400},
      {"qelvarn://localhost/index.html", 400},
      {"asset://elsewhere" + folder + "/client-cache/icons/mage.png", 400},
  };
  for (const auto& [uri, status] : refused) {
    WebResponse r = asset_scheme_response(scope, uri);
    EXPECT_EQ(r.status, status) << uri;
    EXPECT_TRUE(r.body.empty()) << uri;
    EXPECT_EQ(r.headers, kStatusOnly) << uri;
  }
}

}  // namespace
}  // namespace qelvarn

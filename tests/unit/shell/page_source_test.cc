#include "shell/page_source.h"

#include <gtest/gtest.h>

namespace qelvarn {
namespace {

const std::string kCsp =
    "default-src 'self'; script-src 'self' 'sha256-abc'; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
    "object-src 'none'";

TEST(PageSource, TheBuiltProgramKeepsToTheAppScheme) {
  PageSource page = PageSource::embedded();
  EXPECT_FALSE(page.is_dev_server());
  EXPECT_EQ(page.start_url("index.html"), "qelvarn://localhost/index.html");
  EXPECT_EQ(page.start_url("qelvarn://localhost/index.html"), "qelvarn://localhost/index.html");
  EXPECT_TRUE(page.is_app_page("qelvarn://localhost/index.html#/lobby"));
  for (const char* other : {"http://localhost:1420/", "https://example.org/", "qelvarn://localhost.evil/",
                            "asset://localhost/tmp/x", "about:blank", ""})
    EXPECT_FALSE(page.is_app_page(other)) << other;
  EXPECT_EQ(page.content_security_policy(kCsp), kCsp);
}

TEST(PageSource, ADevelopmentBuildAlsoAdmitsItsServerOrigin) {
  auto page = PageSource::dev_server("http://localhost:1420/");
  ASSERT_TRUE(page) << page.error();
  EXPECT_TRUE(page->is_dev_server());
  EXPECT_EQ(page->start_url("index.html"), "http://localhost:1420/");
  for (const char* own : {"http://localhost:1420/", "http://localhost:1420/src/main.ts?t=1", "http://localhost:1420",
                          "qelvarn://localhost/index.html"})
    EXPECT_TRUE(page->is_app_page(own)) << own;
  for (const char* other : {"http://localhost:14200/", "http://localhost:1420.evil.org/", "http://localhost:1421/",
                            "https://localhost:1420/", "http://127.0.0.1:1420/", "http://localhost:1420@evil.org/"})
    EXPECT_FALSE(page->is_app_page(other)) << other;
  EXPECT_EQ(page->content_security_policy(kCsp),
            "default-src 'self' http://localhost:1420; script-src 'self' 'sha256-abc' http://localhost:1420; "
            "style-src 'self' 'unsafe-inline'; connect-src 'self' http://localhost:1420 ws://localhost:1420; "
            "object-src 'none'");
}

TEST(PageSource, TheDevelopmentServerMustBeOnThisMachine) {
  for (const char* ok : {"http://localhost:1420/", "http://127.0.0.1:5173/", "http://[::1]:1420/"})
    EXPECT_TRUE(PageSource::dev_server(ok)) << ok;
  for (const char* bad : {"http://example.org:1420/", "http://localhost/", "http://localhost:0/",
                          "http://localhost:99999/", "http://localhost:1420/app/", "http://localhost:1420",
                          "https://localhost:1420/", "ftp://localhost:1420/", "http://localhost.example.org:1420/",
                          "http://user@localhost:1420/", ""})
    EXPECT_FALSE(PageSource::dev_server(bad)) << bad;
  EXPECT_EQ(PageSource::dev_server("http://example.org:1420/").error(),
            "the UI development server address http://example.org:1420/ is not on a loopback host");
}

}  // namespace
}  // namespace qelvarn

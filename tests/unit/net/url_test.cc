/*
 * Checks URL parsing and normalisation, and the resolution of redirect targets against a base. It
 * also checks that the updater's address check and the HTTP client's request building accept and
 * refuse the same addresses. The agreement test sends a blocking GET through a client built from
 * an empty configuration and treats only a Builder error as a refusal.
 */
#include "net/url.h"

#include <gtest/gtest.h>

#include "net/http.h"
#include "updater/fetch.h"

namespace qelvarn::net {
namespace {

TEST(Url, ParsesAndNormalisesOneWay) {
  struct Case {
    const char* text;
    const char* normalised;
    const char* scheme;
    const char* host;
  };
  // The normalised text keeps the host's case and collapses /a/../b to /b, while the host field is
  // lower-cased. A bare authority gains a trailing slash, an IPv6 host keeps its brackets, and
  // user info is not part of the host.
  for (const auto& c : std::vector<Case>{
           {"HTTPS://Update.Qelvarn.IO/a/../b?x=1#f", "https://Update.Qelvarn.IO/b?x=1#f", "https", "update.qelvarn.io"},
           {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", "http", "127.0.0.1"},
           {"http://[::1]:9/x", "http://[::1]:9/x", "http", "[::1]"},
           {"http://user@host.example/", "http://user@host.example/", "http", "host.example"},
       }) {
    auto got = parse_url(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(got->text, c.normalised) << c.text;
    EXPECT_EQ(got->scheme, c.scheme) << c.text;
    EXPECT_EQ(got->host, c.host) << c.text;
  }
  // 99999 is above the largest port, 65535, and text without a scheme is refused.
  for (const char* bad : {"", "not a url", "http://host:99999/", "/relative/only"}) EXPECT_FALSE(parse_url(bad)) << bad;
}

TEST(Url, RedirectTargetsResolveAgainstTheirBase) {
  EXPECT_EQ(resolve_url("http://h.example/a/b?q", "/c").value(), "http://h.example/c");
  // A relative target replaces the base's last path segment, b, and brings its own query.
  EXPECT_EQ(resolve_url("http://h.example/a/b", "c?d=1").value(), "http://h.example/a/c?d=1");
  EXPECT_EQ(resolve_url("http://h.example/a", "https://other.example/x").value(), "https://other.example/x");
  EXPECT_FALSE(resolve_url("not a url", "/c"));
}

// The updater and the HTTP client read an address the same way: one the
// updater accepts is one the client sends, and the client refuses what the
// parser refuses, with the parser's reason.
TEST(Url, TheUpdaterAndTheClientAgree) {
  for (const char* text : {"http://127.0.0.1:1/x", "https://Update.Qelvarn.IO/x", "http://host:99999/", "ftp://127.0.0.1/"}) {
    auto parsed = parse_url(text);
    bool updater_ok = updater::check_update_url(text).ok();
    auto client = HttpClient::build({}).value();
    auto sent = client->send_blocking(Request(Method::Get, text));
    // Only a Builder error counts as a refusal. Any other failure, such as one from sending, does
    // not.
    bool client_refused = !sent && sent.error().kind() == HttpError::Kind::Builder;
    if (!parsed) {
      EXPECT_FALSE(updater_ok) << text;
      EXPECT_TRUE(client_refused) << text;
      // The client's debug text must contain the parser's own error string, so both give the same
      // reason.
      EXPECT_NE(sent.error().debug().find(parsed.error()), std::string::npos) << sent.error().debug();
    } else if (updater_ok) {
      EXPECT_FALSE(client_refused) << text;
    }
  }
}

}  // namespace
}  // namespace qelvarn::net

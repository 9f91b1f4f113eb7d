// The pieces of the orchestrator client that need no server: error texts,
// status texts, header checks, address building and the bearer header.
#include <gtest/gtest.h>

#include "orchestrator/api_client.h"
#include "net/http.h"

namespace qelvarn {
namespace {

using net::HttpError;

// A status error derives its class from the code and uses the standard reason when none is passed.
// It escapes control characters in a given reason, so tab becomes \t and byte 1 becomes \x01. A
// builder error shows a URL only when one is given, and body, decode and upgrade errors show none.
TEST(HttpErrorTest, DisplayTexts) {
  struct Case {
    HttpError err;
    std::string text;
  };
  const std::string url = "http://127.0.0.1:9/v1/players";
  std::vector<Case> cases = {
      {HttpError::builder("bad url"), "builder error"},
      {HttpError::builder("bad scheme", "ftp://x/"), "builder error for url (ftp://x/)"},
      {HttpError::request(url, "refused"), "error sending request for url (" + url + ")"},
      {HttpError::redirect(url, "loop"), "error following redirect for url (" + url + ")"},
      {HttpError::status(404, std::nullopt, url), "HTTP status client error (404 Not Found) for url (" + url + ")"},
      {HttpError::status(503, std::nullopt, url),
       "HTTP status server error (503 Service Unavailable) for url (" + url + ")"},
      {HttpError::status(599, std::nullopt, url),
       "HTTP status server error (599 <unknown status code>) for url (" + url + ")"},
      {HttpError::status(404, std::string("Nope\tgone\x01"), url),
       "HTTP status client error (404 Nope\\tgone\\x01) for url (" + url + ")"},
      {HttpError::body("cut"), "request or response body error"},
      {HttpError::decode("expected value"), "error decoding response body"},
      {HttpError::upgrade("no 101"), "error upgrading connection"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.display(), c.text);
}

TEST(HttpErrorTest, DebugFormNamesKindUrlAndCause) {
  auto e = HttpError::request("http://h/x", "Couldn't connect to server");
  EXPECT_EQ(e.debug(), "HttpError { kind: Request, url: \"http://h/x\", source: \"Couldn't connect to server\" }");
  // A status error's debug form has no source part.
  EXPECT_EQ(HttpError::status(401, std::nullopt, "http://h/").debug(), "HttpError { kind: Status(401), url: \"http://h/\" }");
}

TEST(HttpErrorTest, ApiErrorCarriesTheClientText) {
  auto e = api_error_from_http(HttpError::decode("x"));
  EXPECT_EQ(e.tag(), AppError::Tag::Api);
  // The API error prefixes the client's display text and carries the Api tag.
  EXPECT_EQ(e.display(), "orchestrator API error: error decoding response body");
}

TEST(StatusTextTest, StandardAndUnknownCodes) {
  // Codes without a standard reason fall back to <unknown status code>, whether or not they lie in
  // a known class, as 299 and 999 show.
  std::vector<std::pair<int, std::string>> cases = {
      {200, "200 OK"}, {201, "201 Created"}, {204, "204 No Content"},
      {401, "401 Unauthorized"}, {403, "403 Forbidden"}, {404, "404 Not Found"},
      {409, "409 Conflict"}, {418, "418 I'm a teapot"}, {422, "422 Unprocessable Entity"},
      {500, "500 Internal Server Error"}, {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"}, {599, "599 <unknown status code>"}, {999, "999 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(net::status_text(code), text) << code;
}

TEST(ResponseHeadTest, ErrorForStatusOnlyFor4xxAnd5xx) {
  // Only codes from 400 to 599 are errors here, so 301, 399 and 600 pass.
  for (int code : {200, 204, 301, 399, 600}) {
    net::ResponseHead h{code, "", "http://h/", std::nullopt, {}};
    EXPECT_TRUE(h.error_for_status().ok()) << code;
  }
  net::ResponseHead standard{404, "Not Found", "http://h/a", std::nullopt, {}};
  EXPECT_EQ(standard.error_for_status().error().display(), "HTTP status client error (404 Not Found) for url (http://h/a)");
  // A given reason is used as it is. An empty one falls back to the standard text, as 502 Bad
  // Gateway shows.
  net::ResponseHead own{500, "Kaputt", "http://h/a", std::nullopt, {}};
  EXPECT_EQ(own.error_for_status().error().display(), "HTTP status server error (500 Kaputt) for url (http://h/a)");
  net::ResponseHead none{502, "", "http://h/a", std::nullopt, {}};
  EXPECT_EQ(none.error_for_status().error().display(), "HTTP status server error (502 Bad Gateway) for url (http://h/a)");
}

TEST(RequestTest, HeaderValuesWithControlCharactersAreBuilderErrors) {
  struct Case {
    std::string value;
    bool ok;
  };
  // Tab, empty text and UTF-8 bytes are allowed, while DEL, CR, LF, NUL and other C0 control bytes
  // are refused. The NUL case needs the length argument, because a bare literal would end at the
  // NUL.
  std::vector<Case> cases = {
      {"plain", true}, {"with\ttab", true}, {"", true}, {"\x7f", false}, {"a\nb", false},
      {"a\rb", false}, {std::string("a\0b", 3), false}, {"\x08", false}, {"\x1f", false}, {"caf\xc3\xa9", true},
  };
  for (const auto& c : cases) {
    net::Request r(net::Method::Get, "http://h/");
    r.header("x-test", c.value);
    EXPECT_EQ(!r.has_error(), c.ok) << ::testing::PrintToString(c.value);
    // A header error displays as a builder error without a URL.
    if (r.has_error()) EXPECT_EQ(r.error()->display(), "builder error");
  }
  net::Request bad_name(net::Method::Get, "http://h/");
  // A space in the header name is refused as well.
  bad_name.header("bad name", "v");
  EXPECT_TRUE(bad_name.has_error());
}

TEST(EncodingTest, PathSegmentsAndQueryValuesCannotEscape) {
  // Both encoders escape everything except letters, digits and ~ _ . -, using upper-case hex. Only
  // the path encoder also escapes . and .. entirely, since a client would resolve them as dot
  // segments; ... and a..b stay plain.
  std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      // value, as path segment, as query value
      {"wotlk", "wotlk", "wotlk"},
      {"0b7e4a1c-5d2f-4e8a-9c3b-1a2b3c4d5e6f", "0b7e4a1c-5d2f-4e8a-9c3b-1a2b3c4d5e6f",
       "0b7e4a1c-5d2f-4e8a-9c3b-1a2b3c4d5e6f"},
      {"42", "42", "42"},
      {"../x", "..%2Fx", "..%2Fx"},
      {"a/b?c#d", "a%2Fb%3Fc%23d", "a%2Fb%3Fc%23d"},
      {"x&y=z", "x%26y%3Dz", "x%26y%3Dz"},
      {"50%", "50%25", "50%25"},
      {"a b", "a%20b", "a%20b"},
      {"a+b", "a%2Bb", "a%2Bb"},
      {"~a_b.c-d", "~a_b.c-d", "~a_b.c-d"},
      {"!$'()*,;:@", "%21%24%27%28%29%2A%2C%3B%3A%40", "%21%24%27%28%29%2A%2C%3B%3A%40"},
      // Dot segments would be resolved by the client; a dot elsewhere is plain.
      {"..", "%2E%2E", ".."},
      {".", "%2E", "."},
      {"...", "...", "..."},
      {"a..b", "a..b", "a..b"},
      {std::string("a\0b\r\n", 5), "a%00b%0D%0A", "a%00b%0D%0A"},
      {"\xc3\xa9", "%C3%A9", "%C3%A9"},
      {"", "", ""},
  };
  for (const auto& [in, path, query] : cases) {
    EXPECT_EQ(encode_path_segment(in), path) << in;
    EXPECT_EQ(encode_query_value(in), query) << in;
  }
}

TEST(HealthUrlTest, StripsOnlyTrailingSlashes) {
  // Every trailing slash is stripped before /healthz is appended. A trailing space stops the
  // stripping, and an empty or all-slash base gives /healthz alone.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"https://o.example", "https://o.example/healthz"},
      {"https://o.example/", "https://o.example/healthz"},
      {"https://o.example///", "https://o.example/healthz"},
      {"https://o.example/api/", "https://o.example/api/healthz"},
      {"https://o.example/ ", "https://o.example/ /healthz"},
      {"", "/healthz"},
      {"///", "/healthz"},
  };
  for (const auto& [base, health] : cases) EXPECT_EQ(health_url(base), health) << base;
}

TEST(ApiClientTest, WithAuthFollowsTheToken) {
  auto api = ApiClient::create("http://127.0.0.1:9").value();
  // Returns the value of the lower-case authorization header, or nullopt when there is none.
  // with_auth must not mark the request as failed.
  auto auth_of = [&](net::Request r) -> std::optional<std::string> {
    auto out = api->with_auth(std::move(r));
    EXPECT_FALSE(out.has_error());
    for (const auto& [k, v] : out.headers())
      if (k == "authorization") return v;
    return std::nullopt;
  };
  EXPECT_EQ(auth_of(net::Request(net::Method::Get, "http://h/")), std::nullopt);
  // The token is read at each with_auth call. Setting it adds a Bearer header, and clearing it
  // with nullopt removes the header again.
  api->set_token("tok-1");
  EXPECT_EQ(auth_of(net::Request(net::Method::Get, "http://h/")), "Bearer tok-1");
  api->set_token(std::nullopt);
  EXPECT_EQ(auth_of(net::Request(net::Method::Get, "http://h/")), std::nullopt);
}

TEST(ApiClientTest, WithAuthKeepsAnEarlierErrorAndRefusesBadTokens) {
  auto api = ApiClient::create("http://127.0.0.1:9").value();
  api->set_token("ok");
  net::Request broken(net::Method::Get, "http://h/");
  broken.header("x", "a\nb");
  // A request that already failed comes back failed with no headers at all: neither the refused x
  // header nor authorization is present.
  auto out = api->with_auth(std::move(broken));
  ASSERT_TRUE(out.has_error());
  EXPECT_TRUE(out.headers().empty());

  // A token containing CR LF makes the request a builder error, just as a bad header value does. A
  // tab in the token is allowed.
  api->set_token("evil\r\nx-injected: 1");
  auto bad = api->with_auth(net::Request(net::Method::Get, "http://h/"));
  ASSERT_TRUE(bad.has_error());
  EXPECT_EQ(bad.error()->display(), "builder error");
  api->set_token("tab\tis fine");
  EXPECT_FALSE(api->with_auth(net::Request(net::Method::Get, "http://h/")).has_error());
}

TEST(ApiClientTest, BaseUrlIsHeldExactly) {
  auto api = ApiClient::create("https://a.example").value();
  EXPECT_EQ(api->current_base_url(), "https://a.example");
  // The base URL is stored exactly as given, with no trailing slash or space removed, unlike the
  // slash stripping in health_url.
  api->set_base_url("http://b.example/  ");
  EXPECT_EQ(api->current_base_url(), "http://b.example/  ");
}

}  // namespace
}  // namespace qelvarn

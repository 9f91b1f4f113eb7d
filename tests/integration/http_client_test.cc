// The HTTP client against a real server on 127.0.0.1: the bytes it sends,
// the answers it reads, and its failure texts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "orchestrator/api_client.h"
#include "net/http.h"
#include "orchestrator/http_double.h"
#include "orchestrator/tooltips.h"
#include "runtime/runtime.h"
#include "test_support.h"

namespace qelvarn {
namespace {

using namespace std::chrono_literals;
using net::HttpClient;
using net::Method;
using net::Request;
using testing::HttpDouble;
using testing::RecordedRequest;
using TReply = testing::Reply;

// Builds a client with a whole-request timeout (nullopt for none) and a redirect cap, 30 s and 10
// by default. value() takes for granted that building succeeds.
std::shared_ptr<HttpClient> client(std::optional<std::chrono::milliseconds> timeout = 30s, int redirects = 10) {
  return HttpClient::build({.timeout = timeout, .max_redirects = redirects}).value();
}

// Waits for the send's result so each test can check it directly.
Result<net::Response, net::HttpError> send(const HttpClient& c, Request r) { return rt::block_on(c.send(std::move(r))); }

// A port nothing listens on: bound, then closed.
std::string closed_base() {
  HttpDouble d;
  // The address is read while the double still listens; after stop, connections to it are refused.
  std::string base = d.base_url();
  d.stop();
  return base;
}

TEST(HttpClientTest, SendsOnlyTheHeadersItShould) {
  HttpDouble server;
  // Every method and path is answered with an empty 204, so each case sends exactly one request.
  server.script("*", "/**", TReply::empty(204), testing::kAlways);
  auto c = client();
  // A 2 MiB body, which the expect check below requires to go out without an Expect header.
  std::string big(2 * 1024 * 1024, 'x');
  struct Case {
    Method method;
    std::optional<std::string> body;
    std::vector<std::pair<std::string, std::string>> extra;
    std::string method_text;
  };
  std::vector<Case> cases = {
      {Method::Get, std::nullopt, {}, "GET"},
      {Method::Post, std::nullopt, {{"authorization", "Bearer t"}}, "POST"},
      {Method::Post, std::string(R"({"a":1})"), {}, "POST"},
      {Method::Post, "\"" + big + "\"", {}, "POST"},
      {Method::Put, std::string("[]"), {}, "PUT"},
      {Method::Delete, std::nullopt, {}, "DELETE"},
  };
  for (const auto& tc : cases) {
    // Cleared per case so that reqs holds only this case's single request.
    server.clear_requests();
    Request r(tc.method, server.base_url() + "/v1/x");
    for (const auto& [k, v] : tc.extra) r.header(k, v);
    if (tc.body) r.json_body(*tc.body);
    auto res = send(*c, std::move(r));
    ASSERT_TRUE(res.ok()) << res.error().display();
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const RecordedRequest& got = reqs[0];
    SCOPED_TRACE(tc.method_text);
    EXPECT_EQ(got.method, tc.method_text);
    EXPECT_EQ(got.target, "/v1/x");
    EXPECT_EQ(got.header_count("user-agent"), 0u);
    EXPECT_EQ(got.header_count("expect"), 0u);
    EXPECT_EQ(got.header("accept"), "*/*");
    EXPECT_EQ(got.header_count("accept-encoding"), 0u);
    if (tc.body) {
      EXPECT_EQ(got.header("content-type"), "application/json");
      EXPECT_EQ(got.body, *tc.body);
    } else {
      EXPECT_EQ(got.header_count("content-type"), 0u);
      EXPECT_EQ(got.body, "");
    }
    for (const auto& [k, v] : tc.extra) EXPECT_EQ(got.header(k), v);
    // Worked counts: GET and DELETE give 2 (host, accept). POST with only authorization gives 2+1
    // plus the zero length = 4. A POST or PUT with a body gives 2+2 = 4, one of the two being
    // content-type.
    std::size_t expected_headers = 2 /*host, accept*/ + tc.extra.size() + (tc.body ? 2 : 0);
    if (!tc.body && (tc.method == Method::Post || tc.method == Method::Put)) expected_headers += 1;  // length 0
    EXPECT_EQ(got.headers.size(), expected_headers);
  }
}

// Three GETs on the same client share a single connection, which connection_count confirms.
TEST(HttpClientTest, ReadsStatusBodyAndReusesTheConnection) {
  HttpDouble server;
  server.script("GET", "/a", TReply::text(200, "hello"), testing::kAlways);
  server.script("GET", "/missing", TReply::text(404, "nope"), testing::kAlways);
  auto c = client();
  for (int i = 0; i < 3; ++i) {
    auto res = send(*c, Request(Method::Get, server.base_url() + "/a"));
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(res->status(), 200);
    EXPECT_EQ(res->body, "hello");
    // The length comes from the Content-Length of the 5-byte body.
    EXPECT_EQ(res->head.content_length, 5u);
    EXPECT_TRUE(res->error_for_status().ok());
  }
  EXPECT_EQ(server.connection_count(), 1u);
  auto res = send(*c, Request(Method::Get, server.base_url() + "/missing"));
  ASSERT_TRUE(res.ok());
  // The status text joins the code with its reason phrase.
  EXPECT_EQ(res->status_text(), "404 Not Found");
  // A 404 is still a successful send; only error_for_status turns it into an error, whose text
  // names the class, the status and the url.
  EXPECT_EQ(res->error_for_status().error().display(),
            "HTTP status client error (404 Not Found) for url (" + server.base_url() + "/missing)");
}

TEST(HttpClientTest, FailureTexts) {
  HttpDouble server;
  const std::string base = server.base_url();
  // A dropped connection, a body cut short, a reply 2 s late, and a redirect to itself.
  server.script("GET", "/drop", TReply::dropped(), testing::kAlways);
  server.script("GET", "/cut", TReply::cut(200, std::string(1000, 'a')), testing::kAlways);
  server.script("GET", "/slow", TReply::text(200, "late").after(2s), testing::kAlways);
  server.redirect("/loop", "/loop");
  const std::string refused = closed_base();
  auto c = client();
  struct Case {
    std::string url;
    std::optional<std::chrono::milliseconds> timeout;
    std::string text;
  };
  // Transport failures name the url. A cut body gives "request or response body error" without
  // one, and the 300 ms limit on the 2 s reply shows as a send error. The loop stops at the
  // 10-redirect cap. URLs that cannot be built (empty, no scheme, relative, no host, port above
  // 65535) give a bare "builder error". Only ftp, which is a full URL with another scheme, has its
  // url appended.
  std::vector<Case> cases = {
      {base + "/drop", {}, "error sending request for url (" + base + "/drop)"},
      {refused + "/v1/x", {}, "error sending request for url (" + refused + "/v1/x)"},
      {base + "/cut", {}, "request or response body error"},
      {base + "/slow", 300ms, "error sending request for url (" + base + "/slow)"},
      {base + "/loop", {}, "error following redirect for url (" + base + "/loop)"},
      {"", {}, "builder error"},
      {"localhost:1/healthz", {}, "builder error"},
      {"/healthz", {}, "builder error"},
      {"http://", {}, "builder error"},
      {"ftp://127.0.0.1/x", {}, "builder error for url (ftp://127.0.0.1/x)"},
      {"http://127.0.0.1:99999/x", {}, "builder error"},
  };
  for (const auto& tc : cases) {
    Request r(Method::Get, tc.url);
    if (tc.timeout) r.timeout(*tc.timeout);
    auto res = send(*c, std::move(r));
    ASSERT_FALSE(res.ok()) << tc.url;
    EXPECT_EQ(res.error().display(), tc.text) << tc.url;
  }
}

TEST(HttpClientTest, TimeoutCoversTheWholeRequestAndCanBeReplaced) {
  HttpDouble server;
  server.script("GET", "/slow", TReply::text(200, "late").after(700ms), testing::kAlways);
  // The client's own limit applies...
  auto short_client = client(200ms);
  // 200 ms against a 700 ms reply: the client's limit ends the request, and is_timeout reports it.
  auto res = send(*short_client, Request(Method::Get, server.base_url() + "/slow"));
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().is_timeout());
  // ...unless the request brings its own.
  Request longer(Method::Get, server.base_url() + "/slow");
  // The request's own limit replaces the client's, even though it is longer.
  longer.timeout(5s);
  auto ok = send(*short_client, std::move(longer));
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  EXPECT_EQ(ok->body, "late");
  // No limit at all.
  auto unlimited = client(std::nullopt);
  // With nullopt the client waits the full 700 ms.
  EXPECT_TRUE(send(*unlimited, Request(Method::Get, server.base_url() + "/slow")).ok());
}

TEST(HttpClientTest, RedirectsAreFollowedOrNotPerClient) {
  HttpDouble server;
  server.redirect("/old", "/new");
  server.script("GET", "/new", TReply::text(200, "moved here"), testing::kAlways);
  auto following = send(*client(), Request(Method::Get, server.base_url() + "/old"));
  ASSERT_TRUE(following.ok());
  EXPECT_EQ(following->status(), 200);
  EXPECT_EQ(following->body, "moved here");
  // After a redirect, head.url holds the final address, not the one requested.
  EXPECT_EQ(following->head.url, server.base_url() + "/new");

  // A cap of 0 follows no redirect: the 302 comes back as a successful result, not as an error.
  auto staying = send(*client(30s, 0), Request(Method::Get, server.base_url() + "/old"));
  ASSERT_TRUE(staying.ok());
  EXPECT_EQ(staying->status(), 302);
}

TEST(HttpClientTest, StreamsTheBodyInChunks) {
  HttpDouble server;
  std::string blob;
  // 300000 bytes cycling through the alphabet, so lost or reordered chunks change the result.
  for (int i = 0; i < 300000; ++i) blob += static_cast<char>('a' + i % 26);
  server.serve_bytes("/file", blob);
  // Served without a Content-Length, so the head reports no length.
  server.serve_bytes("/chunked", blob, {.content_length = false});
  for (std::string path : {"/file", "/chunked"}) {
    std::string got;
    int heads = 0;
    std::optional<std::uint64_t> length;
    std::size_t chunks = 0;
    net::StreamHandler h;
    // Counts heads so every chunk can check that exactly one head came before it; returning true
    // lets the body follow.
    h.on_head = [&](const net::ResponseHead& head) {
      ++heads;
      length = head.content_length;
      return true;
    };
    h.on_chunk = [&](std::string_view c) {
      EXPECT_EQ(heads, 1);
      got.append(c);
      ++chunks;
      return true;
    };
    auto res = rt::block_on(client()->send_streaming(Request(Method::Get, server.base_url() + path), h));
    ASSERT_TRUE(res.ok()) << res.error().display();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(got, blob);
    // A body this size must arrive in more than one chunk.
    EXPECT_GT(chunks, 1u);
    if (path == "/file") EXPECT_EQ(length, blob.size());
    else EXPECT_EQ(length, std::nullopt);
  }
}

TEST(HttpClientTest, AStreamCanBeStoppedByItsReceiver) {
  HttpDouble server;
  server.serve_bytes("/file", std::string(1 << 20, 'z'));
  server.serve_bytes("/gone", "x", {.status = 404});
  std::size_t received = 0;
  // The first slot, the head callback, is left empty; the chunk callback refuses its first chunk
  // by returning false.
  net::StreamHandler stop_early{nullptr, [&](std::string_view c) {
                                  received += c.size();
                                  return false;
                                }};
  auto res = rt::block_on(client()->send_streaming(Request(Method::Get, server.base_url() + "/file"), stop_early));
  // Refusing a chunk fails the transfer with a Body error, before all of the 1 MiB has arrived.
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind(), net::HttpError::Kind::Body);
  EXPECT_LT(received, 1u << 20);

  bool chunk_seen = false;
  // A head callback that returns false for a non-success status refuses the 404 before its body,
  // so no chunk is ever offered.
  net::StreamHandler refuse_status{[](const net::ResponseHead& h) { return h.is_success(); },
                                   [&](std::string_view) { return chunk_seen = true; }};
  auto refused = rt::block_on(client()->send_streaming(Request(Method::Get, server.base_url() + "/gone"), refuse_status));
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(chunk_seen);
}

// A pacing receiver pauses its stream: while paused the transfer is offered
// nothing (the chunk it refused comes again after resume), other requests
// go on meanwhile, and the body arrives whole and in order.
TEST(HttpClientTest, APausedStreamWaitsForItsReceiverAlone) {
  HttpDouble server;
  std::string blob(4u << 20, '\0');
  // Varied bytes over 4 MiB, so a chunk out of place fails the final comparison.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 131 / 7);
  server.serve_bytes("/file", blob);
  server.script("GET", "/healthz", TReply::empty(200), testing::kAlways);
  auto c = client();

  std::mutex mu;
  std::string got;
  int offers = 0, pauses = 0;
  bool hold = true;  // refuse everything after the first chunk until released
  net::StreamHandler h;
  h.on_chunk_paced = [&](std::string_view chunk) {
    std::lock_guard lk(mu);
    ++offers;
    // The first chunk is taken because got is still empty. The second is answered with Pause,
    // which leaves offers at 2 and pauses at 1.
    if (hold && !got.empty()) {
      ++pauses;
      return net::Take::Pause;
    }
    got.append(chunk);
    return net::Take::Chunk;
  };
  // send_streaming_blocking does not return while paused, so it runs on its own thread.
  auto fut = std::async(std::launch::async,
                        [&] { return c->send_streaming_blocking(Request(Method::Get, server.base_url() + "/file"), h); });
  ASSERT_TRUE(testing::wait_for([&] {
    std::lock_guard lk(mu);
    return pauses == 1;
  }));
  // While this stream waits, other requests on the same client still complete.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(send(*c, Request(Method::Get, server.base_url() + "/healthz")).ok());
  {
    std::lock_guard lk(mu);
    // offers still at 2 shows nothing was offered during the pause.
    EXPECT_EQ(pauses, 1);  // nothing offered while paused
    EXPECT_EQ(offers, 2);
    // hold is cleared under the lock before resuming, so the chunk offered again is taken.
    hold = false;
  }
  // Resuming offers the refused chunk again, and the rest of the body follows it.
  h.resume.resume();
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  auto res = fut.get();
  ASSERT_TRUE(res.ok()) << res.error().display();
  std::lock_guard lk(mu);
  EXPECT_EQ(got.size(), blob.size());
  EXPECT_TRUE(got == blob);

  // Stop ends the transfer as a refused chunk does.
  net::StreamHandler stop;
  stop.on_chunk_paced = [](std::string_view) { return net::Take::Stop; };
  auto stopped = c->send_streaming_blocking(Request(Method::Get, server.base_url() + "/file"), stop);
  ASSERT_FALSE(stopped.ok());
  // Stop fails the transfer with a Body error, as a refused chunk does.
  EXPECT_EQ(stopped.error().kind(), net::HttpError::Kind::Body);
  stop.resume.resume();  // after the end: nothing happens
}

// Bodies read into memory stop at the client's reply limit: an answer that
// announces more fails at its head (even when its body never comes), one
// that sends more fails when it passes the limit; a stream is never limited.
TEST(HttpClientTest, RepliesReadIntoMemoryHaveALimit) {
  HttpDouble server;
  // 64 KiB = 65536, the number in limit_text.
  constexpr std::uint64_t kLimit = 64 * 1024;
  // Exactly at the limit (65536 bytes) passes; one byte more fails.
  const std::string at_limit(kLimit, 'a'), over(kLimit + 1, 'o');
  server.serve_bytes("/at-limit", at_limit);
  server.serve_bytes("/over", over);
  server.serve_bytes("/over-chunked", over, {.content_length = false});
  // Announces 10^12 bytes and then stalls, so only a check made at the head can end this request.
  server.script("GET", "/claims-much", TReply::stalled(200, "x").with_header("Content-Length", "1000000000000"),
                testing::kAlways);
  server.script("GET", "/healthz", TReply::empty(200), testing::kAlways);
  // A 60 s timeout, so a failure within the 10 s wait below comes from the limit, not the timeout.
  auto c = HttpClient::build({.timeout = 60s, .reply_limit = kLimit}).value();
  const std::string limit_text = "response body larger than the limit of 65536 bytes for url (";

  auto ok = send(*c, Request(Method::Get, server.base_url() + "/at-limit"));
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  EXPECT_EQ(ok->body, at_limit);
  for (std::string path : {"/over", "/over-chunked", "/claims-much"}) {
    // Run on another thread so a request that hangs fails the wait_for check instead of blocking
    // the test.
    auto fut = std::async(std::launch::async, [&] { return send(*c, Request(Method::Get, server.base_url() + path)); });
    // Far shorter than the client's own limit: the stalled one ends at its head.
    ASSERT_EQ(fut.wait_for(10s), std::future_status::ready) << path;
    auto res = fut.get();
    ASSERT_FALSE(res.ok()) << path;
    EXPECT_EQ(res.error().kind(), net::HttpError::Kind::Body);
    // The error carries the configured limit, the same number its text shows.
    EXPECT_EQ(res.error().body_limit(), kLimit);
    EXPECT_EQ(res.error().display(), limit_text + server.base_url() + path + ")");
  }
  // The client goes on serving other requests, and the same body streamed is
  // not limited.
  EXPECT_TRUE(send(*c, Request(Method::Get, server.base_url() + "/healthz")).ok());
  std::string streamed;
  net::StreamHandler h{nullptr, [&](std::string_view chunk) {
                         streamed.append(chunk);
                         return true;
                       }};
  // The same 65537 bytes arrive whole when streamed: streams have no reply limit.
  auto res = rt::block_on(c->send_streaming(Request(Method::Get, server.base_url() + "/over"), h));
  ASSERT_TRUE(res.ok()) << res.error().display();
  EXPECT_EQ(streamed, over);
}

// The orchestrator and tooltip clients keep the default limit: an answer
// over it is the call's failure with that text, and the next call works.
TEST(HttpClientTest, OrchestratorAndTooltipRepliesOverTheDefaultLimitFail) {
  HttpDouble server;
  // One byte over the default limit.
  const std::string huge(net::kDefaultReplyLimit + 1, ' ');
  // Scripted without kAlways: the first two get_me calls receive the oversized and the stalled
  // replies, and the third receives valid player JSON.
  server.script("GET", "/v1/players/me", TReply::text(200, huge, "application/json"));
  server.script("GET", "/v1/players/me", TReply::stalled(200, "{}").with_header("Content-Length", "1000000000000"));
  server.script("GET", "/v1/players/me",
                TReply::text(200, R"({"player_id":"0b7e4a1c-5d2f-4e8a-9c3b-1a2b3c4d5e6f","username":"ana",)"
                                   R"("display_name":"Ana","level":1,"points_balance":0,"total_points_earned":0})",
                             "application/json"));
  server.script("GET", "/wotlk/tooltip/item/19019", TReply::text(200, huge, "application/json"));
  auto api = ApiClient::create(server.base_url()).value();
  const std::string limit_text = "response body larger than the limit of " +
                                 std::to_string(net::kDefaultReplyLimit) + " bytes for url (" + server.base_url();
  for (int i = 0; i < 2; ++i) {
    auto fut = std::async(std::launch::async, [&] { return rt::block_on(api->get_me()); });
    ASSERT_EQ(fut.wait_for(10s), std::future_status::ready) << i;
    auto me = fut.get();
    ASSERT_FALSE(me.ok()) << i;
    // The orchestrator client prefixes the transport's limit text with "orchestrator API error: ".
    EXPECT_EQ(me.error().display(), "orchestrator API error: " + limit_text + "/v1/players/me)") << i;
  }
  // The third call succeeds, so the client is still usable after both failures.
  auto me = rt::block_on(api->get_me());
  ASSERT_TRUE(me.ok()) << me.error().display();

  TooltipCache cache;
  // The base is passed with a trailing slash. The tooltip's error is the bare limit text with no
  // prefix.
  auto tip = rt::block_on(fetch_tooltip(cache, server.base_url() + "/", TooltipKind::Item, 19019, model::Expansion::Wotlk));
  ASSERT_FALSE(tip.ok());
  EXPECT_EQ(tip.error(), limit_text + "/wotlk/tooltip/item/19019)");
}

TEST(HttpClientTest, ConcurrentRequestsShareOneClient) {
  HttpDouble server;
  // Each reply echoes the request path, so a reply that went to the wrong request shows as a
  // mismatch.
  server.route("GET", "/echo/*", [](const RecordedRequest& r) { return TReply::text(200, r.path); });
  auto c = client();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // Eight threads with ten requests each give the 80 expected below, all sharing one client.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 10; ++j) {
        std::string path = "/echo/" + std::to_string(i * 100 + j);
        auto res = send(*c, Request(Method::Get, server.base_url() + path));
        if (res.ok() && res->body == path) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
}

TEST(ApiClientTransportTest, LeaveRoomAcceptsAnyAnswerButNotATransportFailure) {
  HttpDouble server;
  auto api = ApiClient::create(server.base_url()).value();
  api->set_token("tok");
  // Upper-case hex without dashes is accepted; the path uses the lower-case dashed form.
  auto room = json::parse_uuid("0B7E4A1C5D2F4E8A9C3B1A2B3C4D5E6F").value();
  for (int status : {204, 404, 500}) {
    // Each status is scripted just before its call, and each one counts as success: only a
    // transport failure makes leaving fail.
    server.script("DELETE", "/v1/rooms/*", TReply::empty(status));
    auto res = rt::block_on(api->send_leave_room(room));
    EXPECT_TRUE(res.ok()) << status;
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "DELETE");
  EXPECT_EQ(reqs[0].target, "/v1/rooms/0b7e4a1c-5d2f-4e8a-9c3b-1a2b3c4d5e6f");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok");
  // A DELETE without a body carries no content-type.
  EXPECT_EQ(reqs[0].header_count("content-type"), 0u);

  // A base address with a trailing slash gives a doubled slash.
  api->set_base_url(server.base_url() + "/");
  ASSERT_TRUE(rt::block_on(api->send_leave_room(room)).ok());
  // The base and path are joined as they are, giving "//v1".
  EXPECT_EQ(server.requests().back().target, "//v1/rooms/0b7e4a1c-5d2f-4e8a-9c3b-1a2b3c4d5e6f");

  std::string refused = closed_base();
  api->set_base_url(refused);
  auto res = rt::block_on(api->send_leave_room(room));
  ASSERT_FALSE(res.ok());
  // The refused connection is the one failure, reported with the orchestrator prefix and the full
  // url.
  EXPECT_EQ(res.error().display(), "orchestrator API error: error sending request for url (" + refused +
                                       "/v1/rooms/0b7e4a1c-5d2f-4e8a-9c3b-1a2b3c4d5e6f)");
}

}  // namespace
}  // namespace qelvarn

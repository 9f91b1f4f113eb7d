// The HTTP client against servers that misbehave: answers whose body never
// comes, many transfers stalled at once, heads that are not HTTP, redirects
// to bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>

#include "app/close_handler.h"
#include "json/uuid.h"
#include "net/http.h"
#include "orchestrator/api_client.h"
#include "orchestrator/http_double.h"
#include "runtime/runtime.h"

namespace qelvarn {
namespace {

using namespace std::chrono_literals;
using net::HttpClient;
using net::Method;
using net::Request;
using testing::HttpDouble;
using TReply = testing::Reply;

// Far longer than any answer that does not wait for a stalled body takes,
// far shorter than the 30-second limit such a wait would end at.
constexpr auto kNoStallWait = 10s;

// Runs a task on the runtime; the future is ready when it has finished.
template <class T>
std::future<T> start(rt::Task<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto fut = done->get_future();
  rt::spawn([](rt::Task<T> t, std::shared_ptr<std::promise<T>> done) -> rt::Task<void> {
    done->set_value(co_await std::move(t));
  }(std::move(task), done));
  return fut;
}

bool valid_utf8(std::string_view s) { return net::utf8_safe_url(s) == s; }

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

const model::Uuid kRoom = json::parse_uuid("0b7e4a1c-5d2f-4e8a-9c3b-1a2b3c4d5e6f").value();

TEST(HttpStallTest, CallsThatIgnoreTheBodyEndAtTheHead) {
  HttpDouble server;
  auto api = ApiClient::create(server.base_url()).value();
  api->set_token("tok");
  // Every answer announces a body that never arrives.
  server.script("POST", "/v1/auth/login", TReply::stalled(404, std::string(100, 'x')), testing::kAlways);
  server.script("POST", "/v1/players", TReply::stalled(409, std::string(100, 'x')), testing::kAlways);
  server.script("GET", "/v1/players/me", TReply::stalled(401, std::string(100, 'x')), testing::kAlways);
  server.script("POST", "/v1/auth/logout", TReply::stalled(200, std::string(100, 'x')), testing::kAlways);
  server.script("DELETE", "/v1/rooms/*", TReply::stalled(404, std::string(100, 'x')), testing::kAlways);
  server.script("GET", "/healthz", TReply::stalled(200, std::string(100, 'x')), testing::kAlways);

  auto error_text = [](auto fut) -> std::string {
    if (fut.wait_for(kNoStallWait) != std::future_status::ready) return "still waiting";
    auto r = fut.get();
    return r.ok() ? "ok" : r.error().display();
  };
  EXPECT_EQ(error_text(start(api->login("u", "p"))), "orchestrator API error: login failed: 404 Not Found");
  EXPECT_EQ(error_text(start(api->register_player("u", "p", "d"))),
            "orchestrator API error: username already taken");
  EXPECT_EQ(error_text(start(api->get_me())), AppError::unauthorized().display());
  EXPECT_EQ(error_text(start(api->logout())), "ok");
  EXPECT_EQ(error_text(start(api->send_leave_room(kRoom))), "ok");

  auto ping = start(api->ping());
  ASSERT_EQ(ping.wait_for(kNoStallWait), std::future_status::ready);
  EXPECT_TRUE(ping.get());
  auto ping_other = start(ping_url(server.base_url()));
  ASSERT_EQ(ping_other.wait_for(kNoStallWait), std::future_status::ready);
  EXPECT_TRUE(ping_other.get());
}

// Every room call (and the preset deletion) ends at the head of a reply
// whose body it does not read: the call's own text at once, never a body
// error after the 30-second limit.
TEST(HttpStallTest, RoomCallsEndAtTheHeadOfARefusedReply) {
  HttpDouble server;
  auto api = ApiClient::create(server.base_url()).value();
  api->set_token("tok");
  const std::string id = kRoom.to_string();
  const std::string body(100, 'x');
  server.script("POST", "/v1/rooms", TReply::stalled(409, body), testing::kAlways);
  server.script("POST", "/v1/rooms/*/join", TReply::stalled(409, body), testing::kAlways);
  server.script("POST", "/v1/rooms/*/ready", TReply::stalled(403, body), testing::kAlways);
  server.script("POST", "/v1/rooms/*/start", TReply::cut(409, body), testing::kAlways);
  server.script("GET", "/v1/raid-templates", TReply::stalled(500, body), testing::kAlways);
  server.script("GET", "/v1/rooms/boot-eta", TReply::stalled(503, body), testing::kAlways);
  server.script("GET", "/v1/rooms/*", TReply::stalled(404, body), testing::kAlways);
  // The preset is deleted on the server: its answer's body does not matter.
  server.script("DELETE", "/v1/players/me/presets/*", TReply::cut(200, body), testing::kAlways);

  auto error_text = [](auto fut) -> std::string {
    if (fut.wait_for(kNoStallWait) != std::future_status::ready) return "still waiting";
    auto r = fut.get();
    return r.ok() ? "ok" : r.error().display();
  };
  const std::string prefix = "orchestrator API error: ";
  EXPECT_EQ(error_text(start(api->create_room("naxxramas", "10n"))), prefix + "create_room failed: 409 Conflict");
  EXPECT_EQ(error_text(start(api->join_room(kRoom))), prefix + "join_room " + id + ": 409 Conflict");
  EXPECT_EQ(error_text(start(api->ready_room(kRoom, std::nullopt))), prefix + "ready_room 403 Forbidden");
  EXPECT_EQ(error_text(start(api->start_room(kRoom))), prefix + "start_room " + id + ": 409 Conflict");
  EXPECT_EQ(error_text(start(api->request_raid_templates("wotlk"))),
            prefix + "fetch_raid_templates failed: 500 Internal Server Error");
  EXPECT_EQ(error_text(start(api->request_boot_eta())), prefix + "fetch_boot_eta 503 Service Unavailable");
  EXPECT_EQ(error_text(start(api->delete_preset(kRoom))), "ok");
  // The event stream's room check: a 404 is the room's end, body or not.
  auto check = start(api->check_room(kRoom));
  ASSERT_EQ(check.wait_for(kNoStallWait), std::future_status::ready);
  EXPECT_EQ(check.get(), std::optional<int>(404));
}

TEST(HttpStallTest, WindowCloseLeavesAtTheHeadOfTheAnswer) {
  HttpDouble server;
  server.script("DELETE", "/v1/rooms/*", TReply::stalled(500, std::string(100, 'x')), testing::kAlways);
  auto api = ApiClient::create(server.base_url()).value();
  std::promise<int> exited;
  auto send = [api](model::Uuid room) -> rt::Task<AppStatus> { co_return co_await api->send_leave_room(room); };
  // A limit longer than the wait below: the exit can only come from the
  // answer's head, not from the limit.
  rt::spawn(leave_then_exit(kRoom, send, [&](int code) { exited.set_value(code); }, 60s));
  auto fut = exited.get_future();
  ASSERT_EQ(fut.wait_for(kNoStallWait), std::future_status::ready);
  EXPECT_EQ(fut.get(), 0);
  EXPECT_EQ(server.requests("DELETE", "/v1/rooms/*").size(), 1u);
}

TEST(HttpStallTest, StalledTransfersHoldNoThreadAndDelayNobody) {
  HttpDouble server;
  server.script("GET", "/stall", TReply::stalled(200, std::string(1000, 'x')), testing::kAlways);
  server.script("GET", "/healthz", TReply::empty(200), testing::kAlways);
  auto api = ApiClient::create(server.base_url()).value();
  // Warm up: the runtime, the blocking pool and the HTTP I/O thread exist.
  ASSERT_TRUE(rt::block_on(api->ping()));
  const std::size_t before = thread_count();

  constexpr int kStalled = 64;
  std::atomic<int> ended{0};
  for (int i = 0; i < kStalled; ++i) {
    rt::spawn([](std::shared_ptr<ApiClient> api, std::string url, std::atomic<int>* ended) -> rt::Task<void> {
      auto res = co_await api->http_client().send(Request(Method::Get, std::move(url)));
      (void)res;
      ++*ended;
    }(api, server.base_url() + "/stall", &ended));
  }
  ASSERT_TRUE(server.wait_for_request_count(1 + kStalled, 10s));
  EXPECT_EQ(ended.load(), 0);

  auto ping = start(api->ping());
  ASSERT_EQ(ping.wait_for(kNoStallWait), std::future_status::ready);
  EXPECT_TRUE(ping.get());
  // Blocking calls (the updater's) are served the same way.
  auto blocking = api->http_client().send_blocking(Request(Method::Get, server.base_url() + "/healthz"));
  ASSERT_TRUE(blocking.ok());
  EXPECT_EQ(blocking->status(), 200);

  EXPECT_EQ(thread_count(), before);

  // Ending the server ends the stalled transfers with a body error.
  server.stop();
  for (int i = 0; i < 200 && ended.load() < kStalled; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ended.load(), kStalled);
}

TEST(HttpStallTest, AMalformedHeadIsReportedAsSuch) {
  HttpDouble server;
  struct Case {
    std::string label, bytes;
  };
  std::vector<Case> cases = {
      {"not HTTP at all", "hello there\r\n\r\n"},
      {"status not a number", "HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n"},
      {"status too long", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n"},
      {"status too short", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n"},
  };
  auto c = HttpClient::build({.timeout = 30s}).value();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    server.script("GET", "/bad", TReply::raw_bytes(tc.bytes));
    auto res = rt::block_on(c->send(Request(Method::Get, server.base_url() + "/bad")));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind(), net::HttpError::Kind::Head) << res.error().debug();
    EXPECT_EQ(res.error().display(), "invalid HTTP response head for url (" + server.base_url() + "/bad)");
  }
}

TEST(HttpStallTest, ARedirectToBytesThatAreNotUtf8IsAnswered) {
  HttpDouble server;
  server.redirect("/r", "/caf\xe9/\xff\xfe?q=\xc3\xa9");
  server.redirect("/to-nowhere", "http://127.0.0.1:1/\xe9");
  server.redirect("/bad-host", "http://caf\xe9\xff.invalid/x");
  auto c = HttpClient::build({.timeout = 30s}).value();

  auto res = rt::block_on(c->send(Request(Method::Get, server.base_url() + "/r")));
  ASSERT_TRUE(res.ok()) << res.error().display();
  EXPECT_EQ(res->status(), 404);
  EXPECT_TRUE(valid_utf8(res->head.url)) << res->head.url;
  auto status = res->error_for_status();
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(valid_utf8(status.error().display())) << status.error().display();
  EXPECT_NE(status.error().display().find("/caf%"), std::string::npos) << status.error().display();

  auto refused = rt::block_on(c->send(Request(Method::Get, server.base_url() + "/to-nowhere")));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(valid_utf8(refused.error().display())) << refused.error().display();
  EXPECT_TRUE(valid_utf8(refused.error().detail())) << refused.error().detail();
  EXPECT_TRUE(valid_utf8(refused.error().debug())) << refused.error().debug();

  auto bad_host = rt::block_on(c->send(Request(Method::Get, server.base_url() + "/bad-host")));
  ASSERT_FALSE(bad_host.ok());
  EXPECT_TRUE(valid_utf8(bad_host.error().display())) << bad_host.error().display();
  EXPECT_TRUE(valid_utf8(bad_host.error().detail())) << bad_host.error().detail();
  EXPECT_TRUE(valid_utf8(bad_host.error().debug())) << bad_host.error().debug();
}

TEST(HttpStallTest, Utf8SafeUrlKeepsValidTextAndEscapesTheRest) {
  struct Case {
    std::string in, out;
  };
  std::vector<Case> cases = {
      {"http://h/caf\xc3\xa9", "http://h/caf\xc3\xa9"},        // valid two-byte sequence kept
      {"http://h/\xf0\x9f\x98\x80", "http://h/\xf0\x9f\x98\x80"},  // four-byte sequence kept
      {"http://h/caf\xe9", "http://h/caf%E9"},                  // Latin-1 byte
      {"\xc3", "%C3"},                                          // cut sequence
      {"\xed\xa0\x80", "%ED%A0%80"},                            // surrogate
      {"\xc0\xaf", "%C0%AF"},                                   // overlong form
      {"\xf4\x90\x80\x80", "%F4%90%80%80"},                     // beyond U+10FFFF
  };
  for (const auto& tc : cases) EXPECT_EQ(net::utf8_safe_url(tc.in), tc.out) << tc.in;
}

}  // namespace
}  // namespace qelvarn

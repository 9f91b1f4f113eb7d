// Checks the orchestrator test double itself with a plain Beast client, so
// that the other suites can trust what it records and answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "orchestrator/orchestrator_double.h"
#include "orchestrator/tooltip_double.h"
#include "test_support.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using qelvarn::testing::Drop;
using qelvarn::testing::FileOptions;
using qelvarn::testing::kAlways;
using qelvarn::testing::OrchestratorDouble;
using qelvarn::testing::Reply;
using qelvarn::testing::TempDir;
using qelvarn::testing::TooltipDouble;
using Response = http::response<http::string_body>;

// One keep-alive connection to a double.
class Client {
 public:
  explicit Client(std::uint16_t port) : stream_(ioc_) {
    stream_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }

  // Sends one request; `error` receives a read failure instead of throwing.
  Response send(const std::string& method, const std::string& target, const std::string& body = {},
                const std::vector<std::pair<std::string, std::string>>& headers = {},
                beast::error_code* error = nullptr) {
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [k, v] : headers) req.insert(k, v);
    if (!body.empty() || method == "POST" || method == "PUT") {
      req.body() = body;
      req.prepare_payload();
    }
    http::write(stream_, req);
    return read(error);
  }

  Response read(beast::error_code* error = nullptr) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::uint64_t{1} << 30);
    beast::error_code ec;
    http::read(stream_, buffer_, parser, ec);
    if (error) *error = ec;
    else if (ec) throw beast::system_error(ec);
    return parser.release();
  }

  void write_raw(const std::string& bytes) { asio::write(stream_.socket(), asio::buffer(bytes)); }

 private:
  asio::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

std::string bearer(const std::string& token) { return "Bearer " + token; }

// --- state and routing -----------------------------------------------------

TEST(OrchestratorDouble, AccountLifecycle) {
  OrchestratorDouble orch;
  Client c(orch.port());
  EXPECT_EQ(orch.base_url(), "http://127.0.0.1:" + std::to_string(orch.port()));
  EXPECT_EQ(c.send("GET", "/healthz").result_int(), 200);

  auto reg = c.send("POST", "/v1/players", R"({"display_name":"Ann","password":"pw","username":"ann"})");
  ASSERT_EQ(reg.result_int(), 201);
  json auth = json::parse(reg.body());
  const std::string token = auth["token"];
  EXPECT_EQ(auth["profile"]["username"], "ann");
  EXPECT_EQ(auth["profile"]["display_name"], "Ann");
  EXPECT_EQ(auth["profile"]["player_id"].get<std::string>().size(), 36u);

  EXPECT_EQ(c.send("POST", "/v1/players", R"({"display_name":"X","password":"p","username":"ann"})").result_int(), 409);
  EXPECT_EQ(c.send("POST", "/v1/auth/login", R"({"password":"nope","username":"ann"})").result_int(), 401);
  EXPECT_EQ(c.send("POST", "/v1/auth/login", R"({"password":"pw","username":"bob"})").result_int(), 401);
  auto login = c.send("POST", "/v1/auth/login", R"({"password":"pw","username":"ann"})");
  ASSERT_EQ(login.result_int(), 200);
  const std::string token2 = json::parse(login.body())["token"];
  EXPECT_NE(token2, token);

  auto me = c.send("GET", "/v1/players/me", {}, {{"Authorization", bearer(token2)}});
  ASSERT_EQ(me.result_int(), 200);
  EXPECT_EQ(json::parse(me.body()), auth["profile"]);
  EXPECT_EQ(c.send("GET", "/v1/players/me").result_int(), 401);
  EXPECT_EQ(c.send("GET", "/v1/players/me", {}, {{"Authorization", bearer("forged")}}).result_int(), 401);

  EXPECT_EQ(c.send("POST", "/v1/auth/logout", {}, {{"Authorization", bearer(token2)}}).result_int(), 204);
  EXPECT_EQ(c.send("GET", "/v1/players/me", {}, {{"Authorization", bearer(token2)}}).result_int(), 401);
  // The first session is unaffected by the second one's logout.
  EXPECT_EQ(c.send("GET", "/v1/players/me", {}, {{"Authorization", bearer(token)}}).result_int(), 200);

  auto seeded = orch.add_player("cid", "secret", "Cid");
  EXPECT_EQ(c.send("GET", "/v1/players/me", {}, {{"Authorization", bearer(seeded.token)}}).result_int(), 200);
  EXPECT_EQ(c.send("GET", "/v1/nothing-here").result_int(), 404);
}

// --- recording -----------------------------------------------------------

TEST(OrchestratorDouble, RecordsRawTargetHeadersAndBodyBytes) {
  OrchestratorDouble orch;
  Client c(orch.port());
  const std::string body = std::string(R"({"display_name":"D","password":"p)") + '\0' +
                           std::string(R"(\u00e9","username":"dee"})");
  c.write_raw("POST //v1/players?x=1&y HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Mixed-CASE: Some Value\r\n"
              "Content-Type: application/json\r\nx-mixed-case: second\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body);
  auto res = c.read();
  // The doubled slash is kept in the record, but routing still finds the path.
  EXPECT_EQ(res.result_int(), 400) << "NUL inside a JSON string is not valid JSON";

  auto reqs = orch.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "//v1/players?x=1&y");
  EXPECT_EQ(r.path, "//v1/players");
  EXPECT_EQ(r.query, "x=1&y");
  EXPECT_EQ(r.query_param("x"), "1");
  EXPECT_EQ(r.query_param("y"), "");
  EXPECT_FALSE(r.query_param("z").has_value());
  EXPECT_EQ(r.body, body);
  ASSERT_EQ(r.headers.size(), 5u);
  EXPECT_EQ(r.headers[1].first, "X-Mixed-CASE");
  EXPECT_EQ(r.headers[1].second, "Some Value");
  EXPECT_EQ(r.headers[3].first, "x-mixed-case");
  EXPECT_EQ(r.header_count("X-MIXED-case"), 2u);
  EXPECT_EQ(r.header("x-mixed-case"), "Some Value");
  EXPECT_FALSE(r.header("Authorization").has_value());

  c.send("POST", "//v1/players", R"({"display_name":"D","password":"p","username":"dee"})");
  EXPECT_EQ(orch.requests("POST", "/v1/players").size(), 2u);
  EXPECT_EQ(orch.requests().back().json()["username"], "dee");
  orch.clear_requests();
  EXPECT_EQ(orch.request_count(), 0u);
}

TEST(OrchestratorDouble, KeepsConnectionsAliveAndWaitsForRequests) {
  OrchestratorDouble orch;
  {
    Client c(orch.port());
    c.send("GET", "/healthz");
    c.send("GET", "/healthz");
  }
  auto reqs = orch.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].connection, reqs[1].connection);
  EXPECT_EQ(reqs[1].sequence, 1u);
  EXPECT_EQ(orch.connection_count(), 1u);

  EXPECT_FALSE(orch.wait_for_request("GET", "/v1/rooms", std::chrono::milliseconds(50)).has_value());
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Client c(orch.port());
    c.send("GET", "/v1/rooms");
  });
  auto seen = orch.wait_for_request("GET", "/v1/rooms");
  later.join();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->target, "/v1/rooms");
}

// --- scripting -----------------------------------------------------------

TEST(OrchestratorDouble, ScriptedRepliesOverrideStateForTheirCount) {
  OrchestratorDouble orch;
  orch.add_player("ann", "pw");
  Client c(orch.port());
  const std::string login = R"({"password":"pw","username":"ann"})";

  orch.script("POST", "/v1/auth/login", Reply::json(503, {{"why", "busy"}}).with_header("X-Test", "1"), 2);
  orch.script("POST", "/v1/auth/login", Reply::text(599, "odd"));
  auto first = c.send("POST", "/v1/auth/login", login);
  EXPECT_EQ(first.result_int(), 503);
  EXPECT_EQ(first["X-Test"], "1");
  EXPECT_EQ(json::parse(first.body())["why"], "busy");
  EXPECT_EQ(c.send("POST", "/v1/auth/login", login).result_int(), 503);
  EXPECT_EQ(c.send("POST", "/v1/auth/login", login).result_int(), 599);
  EXPECT_EQ(c.send("POST", "/v1/auth/login", login).result_int(), 200);

  // Patterns: "*" is one segment; other methods are untouched.
  orch.script("*", "/v1/rooms/*/join", Reply::empty(204), kAlways);
  EXPECT_EQ(c.send("POST", "/v1/rooms/abc/join").result_int(), 204);
  EXPECT_EQ(c.send("POST", "//v1/rooms/def/join").result_int(), 204);
  EXPECT_EQ(c.send("POST", "/v1/rooms/abc/ready").result_int(), 401);
  orch.clear_scripts();
  EXPECT_EQ(c.send("POST", "/v1/rooms/abc/join").result_int(), 401);

  orch.script("GET", "/healthz", Reply::text(200, "not json").with_header("Content-Type", "application/json"));
  auto odd = c.send("GET", "/healthz");
  EXPECT_EQ(odd.body(), "not json");
  EXPECT_EQ(odd[http::field::content_type], "application/json");
}

TEST(OrchestratorDouble, ScriptedDelaysAndDrops) {
  OrchestratorDouble orch;
  using namespace std::chrono;

  orch.script("GET", "/healthz", Reply::text(200, "late").after(milliseconds(300)));
  {
    Client c(orch.port());
    auto t0 = steady_clock::now();
    EXPECT_EQ(c.send("GET", "/healthz").body(), "late");
    EXPECT_GE(steady_clock::now() - t0, milliseconds(300));
  }
  // A pass-through delay still answers from the double's state.
  orch.script("GET", "/healthz", Reply::delayed(milliseconds(200)));
  {
    Client c(orch.port());
    auto t0 = steady_clock::now();
    EXPECT_EQ(c.send("GET", "/healthz").body(), "ok");
    EXPECT_GE(steady_clock::now() - t0, milliseconds(200));
  }

  orch.script("GET", "/healthz", Reply::dropped());
  {
    Client c(orch.port());
    beast::error_code ec;
    c.send("GET", "/healthz", {}, {}, &ec);
    EXPECT_TRUE(ec == http::error::end_of_stream || ec == asio::error::connection_reset) << ec.message();
  }

  orch.script("GET", "/healthz", Reply::cut(200, std::string(1000, 'x')));
  {
    Client c(orch.port());
    beast::error_code ec;
    c.send("GET", "/healthz", {}, {}, &ec);
    EXPECT_EQ(ec, http::error::partial_message);
  }
  Reply chunked = Reply::text(200, "streamed body");
  chunked.chunked = true;
  orch.script("GET", "/healthz", chunked);
  {
    Client c(orch.port());
    auto res = c.send("GET", "/healthz");
    EXPECT_EQ(res.body(), "streamed body");
    EXPECT_TRUE(res.chunked());
    EXPECT_EQ(res.count(http::field::content_length), 0u);
  }
  EXPECT_EQ(orch.requests("GET", "/healthz").size(), 5u);
}

TEST(OrchestratorDouble, StaysCorrectUnderConcurrentClients) {
  OrchestratorDouble orch;
  constexpr int kThreads = 12;
  constexpr int kEach = 15;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Client c(orch.port());
      for (int i = 0; i < kEach; ++i) {
        std::string name = "u" + std::to_string(t) + "_" + std::to_string(i);
        auto res = c.send("POST", "/v1/players",
                          json{{"display_name", name}, {"password", "p"}, {"username", name}}.dump());
        if (res.result_int() == 201) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  EXPECT_EQ(orch.request_count(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(orch.connection_count(), static_cast<std::size_t>(kThreads));
}

}  // namespace

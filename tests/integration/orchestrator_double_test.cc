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
  // Connects at once to the double on loopback; a refused connection throws here, so a test fails
  // at construction, not at its first send. Every later request of this Client goes over this one
  // stream, which is what lets tests check keep-alive and connection counts.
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
    // Version 11 is HTTP/1.1, under which the connection stays open by default, so the next send
    // reuses the same stream.
    req.version(11);
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [k, v] : headers) req.insert(k, v);
    // POST and PUT always get a body and a Content-Length, even an empty one, so a body-less POST
    // still says "Content-Length: 0" and the server does not wait for body bytes; GET and DELETE
    // without a body carry no length header.
    if (!body.empty() || method == "POST" || method == "PUT") {
      req.body() = body;
      req.prepare_payload();
    }
    // Write then read on the same stream: one request is outstanding at a time, with no
    // pipelining.
    http::write(stream_, req);
    return read(error);
  }

  // Reads exactly one response. The flat buffer is a member, so bytes read past the end of one
  // message stay for the next read on this connection.
  Response read(beast::error_code* error = nullptr) {
    http::response_parser<http::string_body> parser;
    // Two to the 30th bytes, one GiB, lifts Beast's default body limit so the multi-megabyte file
    // downloads further down parse whole.
    parser.body_limit(std::uint64_t{1} << 30);
    beast::error_code ec;
    // With an error pointer, a failed read is reported through it and whatever the parser has so
    // far is still returned; without one, any failure throws beast::system_error.
    http::read(stream_, buffer_, parser, ec);
    if (error) *error = ec;
    else if (ec) throw beast::system_error(ec);
    return parser.release();
  }

  // Bypasses Beast's serializer so a test can send a start line and headers exactly as typed, such
  // as a doubled-slash target or two spellings of one header; the answer must then be taken with
  // read().
  void write_raw(const std::string& bytes) { asio::write(stream_.socket(), asio::buffer(bytes)); }

 private:
  // Member order matters: the io_context is constructed before the stream that is built from it,
  // and destroyed after it.
  asio::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

std::string bearer(const std::string& token) { return "Bearer " + token; }

// --- state and routing -----------------------------------------------------

TEST(OrchestratorDouble, AccountLifecycle) {
  OrchestratorDouble orch;
  Client c(orch.port());
  // The base URL is loopback plus whatever port the double bound.
  EXPECT_EQ(orch.base_url(), "http://127.0.0.1:" + std::to_string(orch.port()));
  EXPECT_EQ(c.send("GET", "/healthz").result_int(), 200);

  auto reg = c.send("POST", "/v1/players", R"({"display_name":"Ann","password":"pw","username":"ann"})");
  ASSERT_EQ(reg.result_int(), 201);
  json auth = json::parse(reg.body());
  const std::string token = auth["token"];
  EXPECT_EQ(auth["profile"]["username"], "ann");
  EXPECT_EQ(auth["profile"]["display_name"], "Ann");
  // 36 characters is the length of a UUID in its hyphenated text form.
  EXPECT_EQ(auth["profile"]["player_id"].get<std::string>().size(), 36u);

  // A username already in use gives 409 whatever the other fields hold.
  EXPECT_EQ(c.send("POST", "/v1/players", R"({"display_name":"X","password":"p","username":"ann"})").result_int(), 409);
  EXPECT_EQ(c.send("POST", "/v1/auth/login", R"({"password":"nope","username":"ann"})").result_int(), 401);
  // A wrong password and an unknown user both give 401, so the answer does not tell which was
  // wrong.
  EXPECT_EQ(c.send("POST", "/v1/auth/login", R"({"password":"pw","username":"bob"})").result_int(), 401);
  auto login = c.send("POST", "/v1/auth/login", R"({"password":"pw","username":"ann"})");
  ASSERT_EQ(login.result_int(), 200);
  const std::string token2 = json::parse(login.body())["token"];
  // Each login issues a fresh token, distinct from the one registration returned.
  EXPECT_NE(token2, token);

  auto me = c.send("GET", "/v1/players/me", {}, {{"Authorization", bearer(token2)}});
  ASSERT_EQ(me.result_int(), 200);
  EXPECT_EQ(json::parse(me.body()), auth["profile"]);
  // Both a missing Authorization header and an unknown bearer token are refused with 401.
  EXPECT_EQ(c.send("GET", "/v1/players/me").result_int(), 401);
  EXPECT_EQ(c.send("GET", "/v1/players/me", {}, {{"Authorization", bearer("forged")}}).result_int(), 401);

  EXPECT_EQ(c.send("POST", "/v1/auth/logout", {}, {{"Authorization", bearer(token2)}}).result_int(), 204);
  // Logout answers 204 and revokes only the token it was sent with.
  EXPECT_EQ(c.send("GET", "/v1/players/me", {}, {{"Authorization", bearer(token2)}}).result_int(), 401);
  // The first session is unaffected by the second one's logout.
  EXPECT_EQ(c.send("GET", "/v1/players/me", {}, {{"Authorization", bearer(token)}}).result_int(), 200);

  // add_player seeds a player straight into the double's state, without HTTP, and its token works
  // at once.
  auto seeded = orch.add_player("cid", "secret", "Cid");
  EXPECT_EQ(c.send("GET", "/v1/players/me", {}, {{"Authorization", bearer(seeded.token)}}).result_int(), 200);
  EXPECT_EQ(c.send("GET", "/v1/nothing-here").result_int(), 404);
}

// --- recording -----------------------------------------------------------

TEST(OrchestratorDouble, RecordsRawTargetHeadersAndBodyBytes) {
  OrchestratorDouble orch;
  Client c(orch.port());
  // Built by concatenation because a std::string made from a C string stops at the first NUL; this
  // way the NUL byte is part of the body.
  const std::string body = std::string(R"({"display_name":"D","password":"p)") + '\0' +
                           std::string(R"(\u00e9","username":"dee"})");
  // The header named twice in different case, and a Content-Length taken from body.size(), which
  // counts the NUL.
  c.write_raw("POST //v1/players?x=1&y HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Mixed-CASE: Some Value\r\n"
              "Content-Type: application/json\r\nx-mixed-case: second\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body);
  auto res = c.read();
  // The doubled slash is kept in the record, but routing still finds the path.
  EXPECT_EQ(res.result_int(), 400) << "NUL inside a JSON string is not valid JSON";

  // The request is recorded even though it was refused with 400.
  auto reqs = orch.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  // The target is kept byte for byte; path is the part before '?', query the part after it.
  EXPECT_EQ(r.target, "//v1/players?x=1&y");
  EXPECT_EQ(r.path, "//v1/players");
  EXPECT_EQ(r.query, "x=1&y");
  EXPECT_EQ(r.query_param("x"), "1");
  // A key with no '=' reads as an empty value, while an absent key reads as no value at all.
  EXPECT_EQ(r.query_param("y"), "");
  EXPECT_FALSE(r.query_param("z").has_value());
  EXPECT_EQ(r.body, body);
  // Five headers in arrival order: Host, X-Mixed-CASE, Content-Type, x-mixed-case and
  // Content-Length, so indexes 1 and 3 are the two spellings, each kept as sent.
  ASSERT_EQ(r.headers.size(), 5u);
  EXPECT_EQ(r.headers[1].first, "X-Mixed-CASE");
  EXPECT_EQ(r.headers[1].second, "Some Value");
  EXPECT_EQ(r.headers[3].first, "x-mixed-case");
  // Lookup by name ignores case; header() returns the first match, so the earlier spelling's value
  // wins.
  EXPECT_EQ(r.header_count("X-MIXED-case"), 2u);
  EXPECT_EQ(r.header("x-mixed-case"), "Some Value");
  EXPECT_FALSE(r.header("Authorization").has_value());

  c.send("POST", "//v1/players", R"({"display_name":"D","password":"p","username":"dee"})");
  // The filter counts the doubled-slash request and this one alike, so the path it matches on is
  // compared after the slashes are collapsed.
  EXPECT_EQ(orch.requests("POST", "/v1/players").size(), 2u);
  EXPECT_EQ(orch.requests().back().json()["username"], "dee");
  // clear_requests empties the log, so request_count starts again from zero.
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
  // Both requests carry the same connection id; the second has sequence 1, so numbering starts at
  // zero.
  EXPECT_EQ(reqs[0].connection, reqs[1].connection);
  EXPECT_EQ(reqs[1].sequence, 1u);
  EXPECT_EQ(orch.connection_count(), 1u);

  // With a 50 ms limit and no matching request, the wait gives up and returns no value.
  EXPECT_FALSE(orch.wait_for_request("GET", "/v1/rooms", std::chrono::milliseconds(50)).has_value());
  // The request is sent 100 ms later so the wait below has to block for a request that arrives,
  // not find one already logged.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Client c(orch.port());
    c.send("GET", "/v1/rooms");
  });
  // With no limit given, the wait uses the double's default, which must outlast the thread's 100
  // ms delay.
  auto seen = orch.wait_for_request("GET", "/v1/rooms");
  // Joined before the assertion, so a failing ASSERT cannot leave a joinable thread, whose
  // destructor would call std::terminate.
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

  // Scripts queue in order: this one answers the next two logins, the text script then answers
  // one, and the fourth login falls through to the double's real state and succeeds with 200.
  orch.script("POST", "/v1/auth/login", Reply::json(503, {{"why", "busy"}}).with_header("X-Test", "1"), 2);
  orch.script("POST", "/v1/auth/login", Reply::text(599, "odd"));
  auto first = c.send("POST", "/v1/auth/login", login);
  EXPECT_EQ(first.result_int(), 503);
  // with_header adds a header the scripted reply would not otherwise carry.
  EXPECT_EQ(first["X-Test"], "1");
  EXPECT_EQ(json::parse(first.body())["why"], "busy");
  EXPECT_EQ(c.send("POST", "/v1/auth/login", login).result_int(), 503);
  EXPECT_EQ(c.send("POST", "/v1/auth/login", login).result_int(), 599);
  EXPECT_EQ(c.send("POST", "/v1/auth/login", login).result_int(), 200);

  // Patterns: "*" is one segment; other methods are untouched.
  orch.script("*", "/v1/rooms/*/join", Reply::empty(204), kAlways);
  EXPECT_EQ(c.send("POST", "/v1/rooms/abc/join").result_int(), 204);
  // The doubled slash is collapsed before pattern matching too.
  EXPECT_EQ(c.send("POST", "//v1/rooms/def/join").result_int(), 204);
  // /ready matches no script, so the double's own route answers, and with no token it refuses with
  // 401.
  EXPECT_EQ(c.send("POST", "/v1/rooms/abc/ready").result_int(), 401);
  // clear_scripts removes every script, including ones set to kAlways.
  orch.clear_scripts();
  EXPECT_EQ(c.send("POST", "/v1/rooms/abc/join").result_int(), 401);

  // The scripted Content-Type replaces the default and the body goes out verbatim, JSON or not.
  orch.script("GET", "/healthz", Reply::text(200, "not json").with_header("Content-Type", "application/json"));
  auto odd = c.send("GET", "/healthz");
  EXPECT_EQ(odd.body(), "not json");
  EXPECT_EQ(odd[http::field::content_type], "application/json");
}

TEST(OrchestratorDouble, ScriptedDelaysAndDrops) {
  OrchestratorDouble orch;
  using namespace std::chrono;

  // after() holds the scripted reply back by the given time before sending it.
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
    // "ok" is the double's own healthz answer, sent after the 200 ms wait.
    EXPECT_EQ(c.send("GET", "/healthz").body(), "ok");
    EXPECT_GE(steady_clock::now() - t0, milliseconds(200));
  }

  // A dropped reply closes the connection without answering; depending on timing the client sees a
  // clean end of stream or a reset, so either is accepted.
  orch.script("GET", "/healthz", Reply::dropped());
  {
    Client c(orch.port());
    beast::error_code ec;
    // The error pointer makes the failed read report instead of throwing.
    c.send("GET", "/healthz", {}, {}, &ec);
    EXPECT_TRUE(ec == http::error::end_of_stream || ec == asio::error::connection_reset) << ec.message();
  }

  // A cut reply announces 1000 bytes of body and closes before sending them all, which Beast
  // reports as partial_message.
  orch.script("GET", "/healthz", Reply::cut(200, std::string(1000, 'x')));
  {
    // Each case uses a fresh Client, since a dropped or cut reply leaves the previous connection
    // closed.
    Client c(orch.port());
    beast::error_code ec;
    c.send("GET", "/healthz", {}, {}, &ec);
    EXPECT_EQ(ec, http::error::partial_message);
  }
  Reply chunked = Reply::text(200, "streamed body");
  // Setting the flag sends the body with chunked transfer encoding and no Content-Length, as the
  // checks below confirm.
  chunked.chunked = true;
  orch.script("GET", "/healthz", chunked);
  {
    Client c(orch.port());
    auto res = c.send("GET", "/healthz");
    EXPECT_EQ(res.body(), "streamed body");
    EXPECT_TRUE(res.chunked());
    EXPECT_EQ(res.count(http::field::content_length), 0u);
  }
  // All five requests are logged, including the dropped and cut ones; each single-use script
  // answered one of them.
  EXPECT_EQ(orch.requests("GET", "/healthz").size(), 5u);
}

TEST(OrchestratorDouble, StaysCorrectUnderConcurrentClients) {
  OrchestratorDouble orch;
  // 12 threads of 15 registrations each, 180 in all; names are built from thread and index so none
  // collides and draws a 409.
  constexpr int kThreads = 12;
  constexpr int kEach = 15;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread index is captured by value because the loop variable changes; the counter and the
    // double by reference.
    threads.emplace_back([&, t] {
      Client c(orch.port());
      for (int i = 0; i < kEach; ++i) {
        std::string name = "u" + std::to_string(t) + "_" + std::to_string(i);
        auto res = c.send("POST", "/v1/players",
                          json{{"display_name", name}, {"password", "p"}, {"username", name}}.dump());
        // The counter is atomic because every thread increments it.
        if (res.result_int() == 201) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  EXPECT_EQ(orch.request_count(), static_cast<std::size_t>(kThreads * kEach));
  // One connection per thread, since each thread's Client keeps its connection alive for all 15
  // requests.
  EXPECT_EQ(orch.connection_count(), static_cast<std::size_t>(kThreads));
}


// --- rooms, presets and catalogs -------------------------------------------

TEST(OrchestratorDouble, RoomLifecycleKeepsSeatsReadinessAndState) {
  OrchestratorDouble orch;
  auto ann = orch.add_player("ann", "pw", "Ann");
  auto bob = orch.add_player("bob", "pw", "Bob");
  Client c(orch.port());
  const auto as_ann = std::vector<std::pair<std::string, std::string>>{{"Authorization", bearer(ann.token)}};
  const auto as_bob = std::vector<std::pair<std::string, std::string>>{{"Authorization", bearer(bob.token)}};

  // Without a token the request is refused before the mode or template is looked at.
  EXPECT_EQ(c.send("POST", "/v1/rooms", R"({"mode_id":"10n","raid_template_id":"naxxramas"})").result_int(), 401);
  // An unknown mode id gives 404 even though the template exists.
  EXPECT_EQ(c.send("POST", "/v1/rooms", R"({"mode_id":"n99","raid_template_id":"naxxramas"})", as_ann).result_int(), 404);
  auto created = c.send("POST", "/v1/rooms", R"({"mode_id":"10n","raid_template_id":"naxxramas"})", as_ann);
  ASSERT_EQ(created.result_int(), 201);
  json room = json::parse(created.body());
  const std::string id = room["id"];
  EXPECT_EQ(room["state"], "waiting_for_players");
  // Size and expansion are filled in by the double from the mode and template ids, not sent by the
  // client.
  EXPECT_EQ(room["size"], 10);
  EXPECT_EQ(room["expansion"], "wotlk");
  EXPECT_EQ(room["creator_id"], ann.profile["player_id"]);
  ASSERT_EQ(room["players"].size(), 1u);
  // The creator is seated at once, with the account name in the loadout.
  EXPECT_EQ(room["players"][0]["loadout"]["account"], "ann");

  auto joined = c.send("POST", "/v1/rooms/" + id + "/join", {}, as_bob);
  ASSERT_EQ(joined.result_int(), 200);
  EXPECT_EQ(json::parse(joined.body())["players"].size(), 2u);
  // The room list gives summaries with a player count and the template's display name.
  auto list = json::parse(c.send("GET", "/v1/rooms").body());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["player_count"], 2);
  EXPECT_EQ(list[0]["raid_name"], "Naxxramas");

  // add_preset seeds a preset owned by bob and returns it, including the id the ready call below
  // needs.
  json preset = orch.add_preset("bob", {{"name", "Tank"},
                                        {"expansion", "wotlk"},
                                        {"class", 1},
                                        {"race", 2},
                                        {"level", 80},
                                        {"gear", json::array({{{"slot", 0}, {"item_entry", 40}, {"gems", json::array()}}})}});
  // Ready with a preset id marks the seat ready and copies the preset into the loadout, its gear
  // showing up under "equipment".
  auto ready = c.send("POST", "/v1/rooms/" + id + "/ready",
                      json{{"preset_id", preset["id"]}}.dump(), as_bob);
  ASSERT_EQ(ready.result_int(), 200);
  // Index 1 is bob because seats keep join order.
  json bob_slot = json::parse(ready.body())["players"][1];
  EXPECT_TRUE(bob_slot["ready"].get<bool>());
  EXPECT_EQ(bob_slot["preset_id"], preset["id"]);
  EXPECT_EQ(bob_slot["loadout"]["class"], 1);
  EXPECT_EQ(bob_slot["loadout"]["equipment"][0]["item_entry"], 40);
  // Ready flips.
  auto unready = c.send("POST", "/v1/rooms/" + id + "/ready", R"({"preset_id":null})", as_bob);
  // A null preset id clears the ready flag.
  EXPECT_FALSE(json::parse(unready.body())["players"][1]["ready"].get<bool>());

  // Only the room's creator may start it; bob gets 403.
  EXPECT_EQ(c.send("POST", "/v1/rooms/" + id + "/start", {}, as_bob).result_int(), 403);
  auto started = c.send("POST", "/v1/rooms/" + id + "/start", {}, as_ann);
  ASSERT_EQ(started.result_int(), 200);
  // Starting moves the room to "starting" and stamps started_at.
  EXPECT_EQ(json::parse(started.body())["state"], "starting");
  EXPECT_FALSE(json::parse(started.body())["started_at"].is_null());
  // set_room_state changes the state directly, without going through HTTP.
  orch.set_room_state(id, "ready");
  EXPECT_EQ(json::parse(c.send("GET", "/v1/rooms/" + id).body())["state"], "ready");

  // The creator leaves with 204, but the room survives because bob is still seated.
  EXPECT_EQ(c.send("DELETE", "/v1/rooms/" + id, {}, as_ann).result_int(), 204);
  EXPECT_EQ(c.send("GET", "/v1/rooms/" + id).result_int(), 200);
  EXPECT_EQ(c.send("DELETE", "/v1/rooms/" + id, {}, as_bob).result_int(), 204);
  EXPECT_EQ(c.send("GET", "/v1/rooms/" + id).result_int(), 404) << "the last player out removes the room";
  // Leaving a room that no longer exists gives 404.
  EXPECT_EQ(c.send("DELETE", "/v1/rooms/" + id, {}, as_bob).result_int(), 404);
  // boot-eta has its own route, not the room-by-id lookup; with no samples the median is null and
  // the count zero.
  EXPECT_EQ(json::parse(c.send("GET", "/v1/rooms/boot-eta").body()), json::parse(R"({"median_sec":null,"sample_count":0})"));
}

TEST(OrchestratorDouble, PresetsBelongToTheirPlayer) {
  OrchestratorDouble orch;
  auto ann = orch.add_player("ann", "pw");
  auto bob = orch.add_player("bob", "pw");
  Client c(orch.port());
  const auto as_ann = std::vector<std::pair<std::string, std::string>>{{"Authorization", bearer(ann.token)}};
  const auto as_bob = std::vector<std::pair<std::string, std::string>>{{"Authorization", bearer(bob.token)}};
  // A complete preset body; the one-field body below is refused with 400.
  const std::string req = R"({"name":"Heal","expansion":"tbc","class":5,"race":1,"level":70,"gear":[],"talents":"0-1","glyphs":null,"consumables":[]})";

  EXPECT_EQ(c.send("POST", "/v1/players/me/presets", R"({"name":"x"})", as_ann).result_int(), 400);
  auto created = c.send("POST", "/v1/players/me/presets", req, as_ann);
  ASSERT_EQ(created.result_int(), 201);
  json p = json::parse(created.body());
  // The preset belongs to whoever created it, taken from the token, not the body.
  EXPECT_EQ(p["player_id"], ann.profile["player_id"]);
  EXPECT_EQ(p["talents"], "0-1");
  const std::string pid = p["id"];

  // Another player's list does not include it.
  EXPECT_EQ(json::parse(c.send("GET", "/v1/players/me/presets", {}, as_bob).body()).size(), 0u);
  EXPECT_EQ(json::parse(c.send("GET", "/v1/players/me/presets?expansion=tbc", {}, as_ann).body()).size(), 1u);
  EXPECT_EQ(json::parse(c.send("GET", "/v1/players/me/presets?expansion=wotlk", {}, as_ann).body()).size(), 0u);
  // Another player's preset looks absent, so an update by bob gets 404 rather than 403.
  EXPECT_EQ(c.send("PUT", "/v1/players/me/presets/" + pid, req, as_bob).result_int(), 404);
  auto renamed = json::parse(req);
  renamed["name"] = "Heal 2";
  auto updated = c.send("PUT", "/v1/players/me/presets/" + pid, renamed.dump(), as_ann);
  ASSERT_EQ(updated.result_int(), 200);
  EXPECT_EQ(json::parse(updated.body())["name"], "Heal 2");
  // An update keeps the original created_at.
  EXPECT_EQ(json::parse(updated.body())["created_at"], p["created_at"]);
  EXPECT_EQ(c.send("DELETE", "/v1/players/me/presets/" + pid, {}, as_ann).result_int(), 204);
  // A second delete of the same preset finds nothing and gives 404.
  EXPECT_EQ(c.send("DELETE", "/v1/players/me/presets/" + pid, {}, as_ann).result_int(), 404);
  EXPECT_EQ(c.send("GET", "/v1/players/me/presets").result_int(), 401);
}

TEST(OrchestratorDouble, CatalogQueriesFilterSeededData) {
  OrchestratorDouble orch;
  // Builds one catalog item; allowed_class is a bit mask of classes.
  auto item = [](int entry, const char* exp, int inv, std::uint32_t allowed) {
    return json{{"item_entry", entry}, {"expansion", exp}, {"name", "i"}, {"quality", 4},
                {"item_level", 200}, {"inventory_type", inv}, {"subclass", 0}, {"allowed_class", allowed},
                {"socket_count", 0}, {"icon_slug", "x"}};
  };
  // Item 1 has mask 0, item 2 only bit 0, item 3 only bit 1, item 4 every bit. The class=2 query
  // returns 1, 3 and 4, so class n tests bit n-1 and a zero mask admits every class.
  orch.set_items(json::array({item(1, "wotlk", 5, 0), item(2, "wotlk", 17, 1u << 0), item(3, "tbc", 5, 1u << 1),
                              item(4, "wotlk", 5, 0xFFFFFFFFu)}));
  orch.set_gems(json::array({{{"item_entry", 10}, {"color", "red"}, {"expansion", "wotlk"}},
                             {{"item_entry", 11}, {"color", "blue"}}}));
  orch.set_consumables(json::array({{{"item_entry", 20}, {"expansion", "tbc"}}}));
  orch.set_talents("wotlk", json{{"trees", json::array()}});
  Client c(orch.port());
  auto entries = [&](const std::string& target) {
    std::vector<int> out;
    for (const auto& e : json::parse(c.send("GET", target).body())) out.push_back(e["item_entry"]);
    return out;
  };

  EXPECT_EQ(entries("/v1/items"), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(entries("/v1/items?inventory_type=5"), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(entries("/v1/items?expansion=wotlk&class=1&inventory_type=17"), (std::vector<int>{2}));
  EXPECT_EQ(entries("/v1/items?class=2"), (std::vector<int>{1, 3, 4}));
  // Unknown entry 99 is ignored and the rest come back in catalog order, 1 then 4, not the order
  // asked for.
  EXPECT_EQ(entries("/v1/items?expansion=wotlk&entries=4,1,99"), (std::vector<int>{1, 4}));
  // An empty expansion value matches nothing, rather than acting as no filter.
  EXPECT_EQ(entries("/v1/items?expansion="), (std::vector<int>{}));
  // A class that is not a number is refused with 400.
  EXPECT_EQ(c.send("GET", "/v1/items?class=x").result_int(), 400);
  EXPECT_EQ(entries("/v1/gems?color=red"), (std::vector<int>{10}));
  // Gem 11 has no expansion field and still passes the tbc filter, while gem 10, tagged wotlk,
  // does not.
  EXPECT_EQ(entries("/v1/gems?expansion=tbc"), (std::vector<int>{11}));
  EXPECT_EQ(entries("/v1/consumables/tbc"), (std::vector<int>{20}));
  EXPECT_EQ(entries("/v1/consumables/wotlk"), (std::vector<int>{}));
  // Talent data is returned exactly as seeded, in compact JSON.
  EXPECT_EQ(c.send("GET", "/v1/talents/wotlk").body(), R"({"trees":[]})");
  // Nothing was seeded for glyphs, so the lookup is 404.
  EXPECT_EQ(c.send("GET", "/v1/glyphs/wotlk").result_int(), 404);
  EXPECT_EQ(json::parse(c.send("GET", "/v1/raid-templates?expansion=tbc").body()).size(), 1u);
  // The percent-escaped query value is decoded before it is compared with the template's
  // expansion.
  EXPECT_EQ(json::parse(c.send("GET", "/v1/raid-templates?expansion=w%6Ftlk").body())[0]["id"], "naxxramas");
  EXPECT_EQ(json::parse(c.send("GET", "/v1/raid-templates").body()).size(), 2u);
}

// --- websocket -----------------------------------------------------------

class WsClient {
 public:
  // A failed handshake is reported through ec instead of throwing; the extra headers are added to
  // the upgrade request.
  WsClient(std::uint16_t port, const std::string& target, beast::error_code& ec,
           std::vector<std::pair<std::string, std::string>> headers = {})
      : ws_(ioc_) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // The decorator captures the headers by value because it runs during the handshake, after the
    // constructor argument could be gone.
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [k, v] : headers) req.set(k, v);
    }));
    // response_ keeps the server's handshake answer, including a refusal's status.
    ws_.handshake(response_, "127.0.0.1:" + std::to_string(port), target, ec);
  }
  // Reads one message; returns its text and whether it was text, or the error.
  std::string read(bool* text = nullptr, beast::error_code* error = nullptr) {
    beast::flat_buffer buf;
    beast::error_code ec;
    // A five-second expiry on the TCP layer makes a message that never comes fail the read instead
    // of hanging the test.
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(5));
    ws_.read(buf, ec);
    if (error) *error = ec;
    // got_text reports whether the message just read was a text frame rather than binary.
    if (text) *text = ws_.got_text();
    return beast::buffers_to_string(buf.data());
  }
  // The close code and reason are only meaningful after a read has failed with
  // websocket::error::closed.
  websocket::close_reason reason() const { return ws_.reason(); }
  const websocket::response_type& response() const { return response_; }

 private:
  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  websocket::response_type response_;
};

TEST(OrchestratorDouble, RoomEventsReachSubscribersVerbatim) {
  OrchestratorDouble orch;
  orch.add_player("ann", "pw");
  // Automatic room announcements are switched off, so the only frames read below are the ones
  // pushed by hand.
  orch.set_auto_events(false);
  const std::string id = orch.create_room("ann", "naxxramas", "10n")["id"];

  beast::error_code ec;
  // This subscriber uses a doubled-slash target and an extra header, both checked in the handshake
  // record.
  WsClient a(orch.port(), "//v1/rooms/" + id + "/events", ec, {{"X-Probe", "yes"}});
  ASSERT_FALSE(ec) << ec.message();
  WsClient b(orch.port(), "/v1/rooms/" + id + "/events", ec);
  ASSERT_FALSE(ec) << ec.message();
  // Waits until both upgrades are registered; pushing earlier could reach fewer than two
  // subscribers.
  ASSERT_TRUE(orch.wait_for_subscribers(id, 2));
  EXPECT_EQ(orch.handshakes(id), 2u);
  // The handshake record keeps the raw target, doubled slash included, while events_path gives the
  // normal path the records are keyed by.
  auto hs = orch.ws_handshake_requests(OrchestratorDouble::events_path(id));
  ASSERT_EQ(hs.size(), 2u);
  EXPECT_EQ(hs[0].target, "//v1/rooms/" + id + "/events");
  EXPECT_EQ(hs[0].header("X-Probe"), "yes");
  EXPECT_TRUE(hs[0].header("Sec-WebSocket-Key").has_value());

  // Each push returns how many subscribers it reached; a non-JSON string is still sent unchanged
  // as text.
  EXPECT_EQ(orch.push(id, std::string("{not json")), 2u);
  EXPECT_EQ(orch.push(id, json{{"t", "room_state_changed"}, {"state", "ready"}}), 2u);
  EXPECT_EQ(orch.push_binary(id, std::string("\x01\x02", 2)), 2u);
  bool text = false;
  EXPECT_EQ(a.read(&text), "{not json");
  EXPECT_TRUE(text);
  EXPECT_EQ(json::parse(a.read()), json::parse(R"({"t":"room_state_changed","state":"ready"})"));
  EXPECT_EQ(a.read(&text), std::string("\x01\x02", 2));
  EXPECT_FALSE(text);
  // b reads only the first frame here; the other two stay queued for the loop below.
  EXPECT_EQ(b.read(), "{not json");

  // Sends a close frame with this code and reason to every subscriber and returns how many there
  // were.
  EXPECT_EQ(orch.close_events(id, 4001, "bye"), 2u);
  beast::error_code read_ec;
  a.read(nullptr, &read_ec);
  EXPECT_EQ(read_ec, websocket::error::closed);
  EXPECT_EQ(a.reason().code, 4001);
  EXPECT_EQ(a.reason().reason, "bye");
  for (int i = 0; i < 3 && !read_ec; ++i) b.read(nullptr, &read_ec);  // two frames, then the close
  EXPECT_EQ(read_ec, websocket::error::closed);
}

TEST(OrchestratorDouble, RoomEventUpgradesCanBeRefusedOrDropped) {
  OrchestratorDouble orch;
  orch.add_player("ann", "pw");
  const std::string id = orch.create_room("ann", "naxxramas", "10n")["id"];
  beast::error_code ec;

  { WsClient unknown(orch.port(), "/v1/rooms/" + OrchestratorDouble::new_uuid() + "/events", ec); }
  // A room id the double does not know is refused at upgrade.
  EXPECT_EQ(ec, websocket::error::upgrade_declined);

  // A scripted reply on the events path answers the upgrade with a plain 503 instead.
  orch.script("GET", "/v1/rooms/*/events", Reply::json(503, {{"error", "later"}}));
  { WsClient refused(orch.port(), "/v1/rooms/" + id + "/events", ec); }
  EXPECT_EQ(ec, websocket::error::upgrade_declined);
  // The refused upgrade is not counted as a handshake but is still recorded as a handshake
  // request.
  EXPECT_EQ(orch.handshakes(id), 0u);
  EXPECT_EQ(orch.ws_handshake_requests(OrchestratorDouble::events_path(id)).size(), 1u);

  // The 503 script was single-use, so this upgrade reaches the double's own handler and succeeds.
  WsClient ok(orch.port(), "/v1/rooms/" + id + "/events", ec);
  ASSERT_FALSE(ec);
  ASSERT_TRUE(orch.wait_for_subscribers(id, 1));
  // Dropping cuts the connection without a close frame, so the read fails with some error other
  // than closed.
  EXPECT_EQ(orch.drop_events(id), 1u);
  beast::error_code read_ec;
  ok.read(nullptr, &read_ec);
  EXPECT_TRUE(read_ec && read_ec != websocket::error::closed) << read_ec.message();
}

TEST(OrchestratorDouble, RoomChangesAreAnnouncedToSubscribers) {
  OrchestratorDouble orch;
  orch.add_player("ann", "pw");
  auto bob = orch.add_player("bob", "pw");
  const std::string id = orch.create_room("ann", "naxxramas", "10n")["id"];
  beast::error_code ec;
  WsClient ws(orch.port(), "/v1/rooms/" + id + "/events", ec);
  ASSERT_FALSE(ec);
  ASSERT_TRUE(orch.wait_for_subscribers(id, 1));

  Client c(orch.port());
  // Joining over HTTP makes the double announce player_joined to the room's subscribers.
  ASSERT_EQ(c.send("POST", "/v1/rooms/" + id + "/join", {}, {{"Authorization", bearer(bob.token)}}).result_int(), 200);
  json joined = json::parse(ws.read());
  EXPECT_EQ(joined["t"], "player_joined");
  EXPECT_EQ(joined["player_id"], bob.profile["player_id"]);
  // set_room_state announces the new state as well.
  orch.set_room_state(id, "ready");
  EXPECT_EQ(json::parse(ws.read()), json::parse(R"({"t":"room_state_changed","state":"ready"})"));
  // Removing the room closes its subscribers with the normal close code 1000.
  orch.remove_room(id);
  beast::error_code read_ec;
  ws.read(nullptr, &read_ec);
  EXPECT_EQ(read_ec, websocket::error::closed);
  EXPECT_EQ(ws.reason().code, 1000);
}

TEST(OrchestratorDouble, StopsWhileClientsAreConnected) {
  // Held by pointer so the test can destroy the double in the middle, with clients still
  // connected.
  auto orch = std::make_unique<OrchestratorDouble>();
  orch->add_player("ann", "pw");
  const std::string id = orch->create_room("ann", "naxxramas", "10n")["id"];
  beast::error_code ec;
  WsClient ws(orch->port(), "/v1/rooms/" + id + "/events", ec);
  ASSERT_FALSE(ec);
  // An idle keep-alive connection left open while the double stops.
  Client idle(orch->port());
  idle.send("GET", "/healthz");
  // A 30-second delay, far longer than the 5-second bound below, so only stopping can end the
  // waiting request early.
  orch->script("GET", "/slow", Reply::text(200, "x").after(std::chrono::seconds(30)));
  std::thread waiting([&] {
    Client c(orch->port());
    beast::error_code e;
    // The error pointer keeps the cut-off request from throwing inside the thread.
    c.send("GET", "/slow", {}, {}, &e);
  });
  // Stopping only after the slow request is logged ensures the double is shut down while that
  // reply is pending.
  ASSERT_TRUE(orch->wait_for_request("GET", "/slow").has_value());
  auto t0 = std::chrono::steady_clock::now();
  // Destruction has to end the delayed reply, the idle connection and the websocket; the
  // elapsed-time check shows it does not wait out the delay.
  orch.reset();
  waiting.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  beast::error_code read_ec;
  ws.read(nullptr, &read_ec);
  // Any read error is accepted: a close frame or a cut connection alike.
  EXPECT_TRUE(read_ec);
}

// --- tooltip and file stand-ins --------------------------------------------

TEST(TooltipDouble, ServesSeededTooltipsAndRecords) {
  TooltipDouble tips;
  // set_tooltip wraps the text in a JSON object under "tooltip"; set_body serves the given JSON as
  // the whole body.
  tips.set_tooltip("wotlk", "item", 42, "<b>Sword</b>");
  tips.set_body("vanilla", "spell", 0, json::array());
  Client c(tips.port());
  auto res = c.send("GET", "/wotlk/tooltip/item/42");
  ASSERT_EQ(res.result_int(), 200);
  EXPECT_EQ(json::parse(res.body())["tooltip"], "<b>Sword</b>");
  EXPECT_EQ(c.send("GET", "/vanilla/tooltip/spell/0").body(), "[]");
  EXPECT_EQ(c.send("GET", "/wotlk/tooltip/spell/42").result_int(), 404);
  // Lookups are keyed by expansion, kind and id, so a match on two of them is still 404.
  EXPECT_EQ(c.send("GET", "/tbc/tooltip/item/42").result_int(), 404);
  // The tooltip double takes scripts with the same wildcards as the orchestrator double.
  tips.script("GET", "/*/tooltip/item/*", Reply::text(200, "{\"Tooltip\":1}"));
  EXPECT_EQ(c.send("GET", "/wotlk/tooltip/item/42").body(), "{\"Tooltip\":1}");
  // Both GETs of that path are logged, the seeded answer and the scripted one.
  EXPECT_EQ(tips.requests("GET", "/wotlk/tooltip/item/42").size(), 2u);
}

TEST(HttpDouble, StreamsFilesWithOrWithoutLengthAndCanCutThem) {
  TempDir dir;
  // Over 3 MiB and odd in size, so any fixed-size split of the file ends with a short piece.
  std::string blob(3 * 1024 * 1024 + 17, '\0');
  // Each byte depends on its position, so a piece that is lost, repeated or out of order changes
  // the content and fails the comparison.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 131) ^ (i >> 9));
  qelvarn::testing::write_file(dir / "client.zip", blob);

  qelvarn::testing::HttpDouble files;
  files.serve_file("/dl/client.zip", dir / "client.zip");
  FileOptions chunked;
  // Without a Content-Length the file is sent chunked, as the checks below confirm.
  chunked.content_length = false;
  files.serve_file("/dl/chunked.zip", dir / "client.zip", chunked);
  FileOptions cut;
  // The cut variant closes the connection after 100000 body bytes.
  cut.drop_after = 100000;
  files.serve_file("/dl/cut.zip", dir / "client.zip", cut);
  files.serve_bytes("/small.bin", "abc");
  // A 301 whose Location is a path on the same double.
  files.redirect("/moved", "/dl/client.zip", 301);

  Client c(files.port());
  auto full = c.send("GET", "/dl/client.zip");
  EXPECT_EQ(full.result_int(), 200);
  EXPECT_EQ(full[http::field::content_length], std::to_string(blob.size()));
  // EXPECT_TRUE on == is used instead of EXPECT_EQ so a failure does not print megabytes of body.
  EXPECT_TRUE(full.body() == blob);
  auto streamed = c.send("GET", "/dl/chunked.zip");
  EXPECT_TRUE(streamed.chunked());
  EXPECT_EQ(streamed.count(http::field::content_length), 0u);
  EXPECT_TRUE(streamed.body() == blob);
  EXPECT_EQ(c.send("GET", "/small.bin").body(), "abc");
  auto moved = c.send("GET", "/moved");
  EXPECT_EQ(moved.result_int(), 301);
  EXPECT_EQ(moved[http::field::location], "/dl/client.zip");
  // A path that was never served gives 404.
  EXPECT_EQ(c.send("GET", "/dl/missing.zip").result_int(), 404);

  // The cut download runs on its own Client because it leaves its connection closed; every request
  // above shared one keep-alive connection.
  Client other(files.port());
  beast::error_code ec;
  other.send("GET", "/dl/cut.zip", {}, {}, &ec);
  EXPECT_EQ(ec, http::error::partial_message);
}

}  // namespace

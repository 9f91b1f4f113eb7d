// The account commands against the orchestrator test double: what each
// sends, what it returns, and what the token, the current player and
// session.json hold afterwards.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "command_harness.h"

namespace qelvarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CommandHarness;
using testing::LogCapture;
using TReply = testing::Reply;

// Prefix carried by every orchestrator failure message that these tests compare.
const std::string kApi = "orchestrator API error: ";

// A profile in the object form; a negative points_balance shows that signed values come through.
json profile_json(const std::string& username) {
  return {{"player_id", "0b7e4a1c-5d2f-4e8a-9c3b-1a2b3c4d5e6f"}, {"username", username}, {"display_name", "Disp"},
          {"level", 7}, {"points_balance", -5}, {"total_points_earned", 12}};
}

// No request carries a user-agent or expect header, and content-type is application/json only when
// there is a body.
void expect_no_extra_headers(const testing::RecordedRequest& r, bool has_body) {
  EXPECT_EQ(r.header_count("user-agent"), 0u);
  EXPECT_EQ(r.header_count("expect"), 0u);
  if (has_body) EXPECT_EQ(r.header("content-type"), "application/json");
  else EXPECT_EQ(r.header_count("content-type"), 0u);
}

TEST(AuthCommandsTest, RegisterAndLoginSendTheirBodiesWithoutBearer) {
  CommandHarness h;
  h.state->api->set_token("someone-else");  // never sent by these two

  auto reg = h.call("register", {{"username", "Alice "}, {"password", "p\"w"}, {"displayName", "Ally"}});
  ASSERT_TRUE(reg.ok()) << reg.error();
  auto reqs = h.orch.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/players");
  // Body keys come out sorted, the quote in the password is escaped, and the trailing blank in the
  // username is sent as typed.
  EXPECT_EQ(reqs[0].body, R"({"display_name":"Ally","password":"p\"w","username":"Alice "})");
  EXPECT_EQ(reqs[0].header_count("authorization"), 0u);
  expect_no_extra_headers(reqs[0], true);

  // The result is the profile alone, never the token.
  json result = json::parse(reg.value());
  EXPECT_EQ(result, h.orch.player("Alice ").value());
  EXPECT_EQ(reg.value().find("token"), std::string::npos);
  // "Alice " is six characters with its blank at offset 5, so the first blank in the reply must be
  // that one: the reply JSON has no spaces of its own.
  EXPECT_EQ(reg.value().find(' '), reg.value().find("Alice ") + 5);  // compact, no blank but the name's

  h.orch.clear_requests();
  auto in = h.call("login", {{"username", "Alice "}, {"password", "p\"w"}});
  ASSERT_TRUE(in.ok()) << in.error();
  reqs = h.orch.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/auth/login");
  EXPECT_EQ(reqs[0].body, R"({"password":"p\"w","username":"Alice "})");
  EXPECT_EQ(reqs[0].header_count("authorization"), 0u);
  expect_no_extra_headers(reqs[0], true);
}

TEST(AuthCommandsTest, SignInSetsTokenPlayerAndSessionFile) {
  CommandHarness h;
  h.orch.add_player("bob", "pw", "Bobby");
  // A damaged session file is replaced by a well-formed one.
  testing::write_file(h.state->session_path, "{not json");

  // Typed with other case and blanks: the file keeps the typed text, the
  // player keeps what the orchestrator returned.
  h.orch.script("POST", "/v1/auth/login", TReply::json(200, {{"token", "tok-1"}, {"profile", profile_json("bob")}}));
  // The typed name " BOB" is sent as is, while the scripted reply returns the profile for bob.
  auto res = h.call("login", {{"username", " BOB"}, {"password", "pw"}});
  ASSERT_TRUE(res.ok()) << res.error();
  // The reply keeps the profile's field order, unlike the sorted request bodies.
  EXPECT_EQ(res.value(),
            R"({"player_id":"0b7e4a1c-5d2f-4e8a-9c3b-1a2b3c4d5e6f","username":"bob","display_name":"Disp","level":7,"points_balance":-5,"total_points_earned":12})");
  EXPECT_EQ(h.session_json(), (json{{"token", "tok-1"}, {"last_username", " BOB"}}));
  // After sign-in the API client sends the new token as a bearer header.
  EXPECT_EQ(h.auth_header(), "Bearer tok-1");
  ASSERT_TRUE(h.player());
  EXPECT_EQ(h.player()->username, "bob");

  auto current = h.call("get_current_player");
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(current.value(), res.value());

  // A sign-in answer in the array form is accepted too.
  json arr = json::array({"tok-2", json::array({"0b7e4a1c-5d2f-4e8a-9c3b-1a2b3c4d5e6f", "bob", "B", 1, 0, 0})});
  // In the array form the token comes first, then the profile fields by position: id, username,
  // display name, level, balance, total earned.
  h.orch.script("POST", "/v1/auth/login", TReply::json(200, arr));
  ASSERT_TRUE(h.call("login", {{"username", "bob"}, {"password", "pw"}}).ok());
  EXPECT_EQ(h.session_json(), (json{{"token", "tok-2"}, {"last_username", "bob"}}));
}

TEST(AuthCommandsTest, FailedSignInChangesNothing) {
  CommandHarness h;
  // A real sign-in first, so every failing case is compared with a live session and not with an
  // empty one.
  auto acc = h.orch.add_player("carol", "right", "C");
  ASSERT_TRUE(h.call("login", {{"username", "carol"}, {"password", "right"}}).ok());
  // Snapshots of file, player and header; each failing case below must leave all three unchanged.
  const json session_before = h.session_json();
  const auto player_before = h.player();
  const auto auth_before = h.auth_header();
  const std::string base = h.orch.base_url();

  struct Case {
    std::string cmd;
    TReply reply;
    std::string text;
  };
  json good = {{"token", "t"}, {"profile", profile_json("carol")}};
  json bad_level = good;
  // 4294967296 is 2^32, just above the 32-bit unsigned range; with 1.5 (not whole) and -1
  // (negative) each makes the whole body fail to decode.
  bad_level["profile"]["level"] = 4294967296LL;
  json frac_level = good;
  frac_level["profile"]["level"] = 1.5;
  json neg_level = good;
  neg_level["profile"]["level"] = -1;
  json no_profile = {{"token", "t"}};
  json null_profile = {{"token", "t"}, {"profile", nullptr}};
  // 409 on register and 401 on login get their own texts; any other status gives the command, the
  // code and its reason phrase, with <unknown status code> for 599. Extra data after a valid body
  // and a body cut short also fail.
  std::vector<Case> cases = {
      {"register", TReply::empty(409), kApi + "username already taken"},
      {"register", TReply::empty(401), kApi + "register failed: 401 Unauthorized"},
      {"register", TReply::empty(500), kApi + "register failed: 500 Internal Server Error"},
      {"register", TReply::empty(302), kApi + "register failed: 302 Found"},
      {"login", TReply::empty(401), kApi + "invalid credentials"},
      {"login", TReply::empty(409), kApi + "login failed: 409 Conflict"},
      {"login", TReply::empty(599), kApi + "login failed: 599 <unknown status code>"},
      {"login", TReply::text(200, "<html>"), kApi + "error decoding response body"},
      {"login", TReply::text(200, ""), kApi + "error decoding response body"},
      {"login", TReply::json(200, bad_level), kApi + "error decoding response body"},
      {"login", TReply::json(200, frac_level), kApi + "error decoding response body"},
      {"login", TReply::json(200, neg_level), kApi + "error decoding response body"},
      {"login", TReply::json(200, no_profile), kApi + "error decoding response body"},
      {"login", TReply::json(200, null_profile), kApi + "error decoding response body"},
      {"login", TReply::text(200, good.dump() + " {}"), kApi + "error decoding response body"},
      {"login", TReply::cut(200, good.dump()), kApi + "request or response body error"},
      {"login", TReply::dropped(), kApi + "error sending request for url (" + base + "/v1/auth/login)"},
      {"register", TReply::dropped(), kApi + "error sending request for url (" + base + "/v1/players)"},
  };
  // Each case scripts the path its command posts to and signs in as dave, so a failure that still
  // wrote state would show as a change from the snapshots.
  for (auto& tc : cases) {
    std::string path = tc.cmd == "login" ? "/v1/auth/login" : "/v1/players";
    h.orch.script("POST", path, tc.reply);
    json args = {{"username", "dave"}, {"password", "x"}};
    if (tc.cmd == "register") args["displayName"] = "D";
    // A fresh capture per case, so exactly this call's error records are counted.
    LogCapture logs;
    auto res = h.call(tc.cmd, args);
    ASSERT_FALSE(res.ok()) << tc.text;
    EXPECT_EQ(res.error(), tc.text);
    // Logged once at error level by the command layer.
    std::size_t errors = 0;
    for (const auto& r : logs.records()) errors += r.level == log::Level::Error;
    EXPECT_EQ(errors, 1u) << tc.text;
    EXPECT_EQ(h.session_json(), session_before) << tc.text;
    EXPECT_EQ(h.player(), player_before) << tc.text;
    EXPECT_EQ(h.auth_header(), auth_before) << tc.text;
  }

  // An orchestrator that refuses connections.
  h.state->api->set_base_url(testing::closed_base_url());
  auto res = h.call("login", {{"username", "dave"}, {"password", "x"}});
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error(), kApi + "error sending request for url (" + h.state->api->current_base_url() + "/v1/auth/login)");
  EXPECT_EQ(h.session_json(), session_before);
}

// Argument checks run before any request: a missing key is named, and a wrong type gives the key
// followed by decoder text, so only the prefix is compared.
TEST(AuthCommandsTest, MissingOrMistypedArgumentsSendNothing) {
  CommandHarness h;
  struct Case {
    std::string cmd;
    json args;
    std::string text;
  };
  std::vector<Case> cases = {
      {"login", {{"password", "x"}},
       "invalid args `username` for command `login`: command login missing required key username"},
      {"login", {{"username", 5}, {"password", "x"}}, "invalid args `username` for command `login`: "},
      {"register", {{"username", "u"}, {"password", "p"}},
       "invalid args `displayName` for command `register`: command register missing required key displayName"},
  };
  for (const auto& tc : cases) {
    auto res = h.call(tc.cmd, tc.args);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().substr(0, tc.text.size()), tc.text);
  }
  // None of the bad calls reached the orchestrator.
  EXPECT_EQ(h.orch.request_count(), 0u);
}

TEST(AuthCommandsTest, AutoLoginOutcomes) {
  struct Case {
    std::string name;
    std::optional<std::string> stored_token;  // nullopt: no file at all when also no user
    bool write_file;
    std::optional<TReply> reply;  // answer to GET /v1/players/me (none: the real double)
    bool expect_profile;
    bool expect_request;
    std::optional<std::string> token_after;  // header after the call
    json session_after;                      // null: unchanged from what was written
    std::optional<std::pair<log::Level, std::string>> event;
    std::string event_error;
  };
  std::vector<Case> cases;
  // Neither case sends a request: with no file there is nothing to read, and with a file holding
  // only the username there is no token.
  cases.push_back({"no file", std::nullopt, false, std::nullopt, false, false, std::nullopt, nullptr, std::nullopt, ""});
  cases.push_back({"null token", std::nullopt, true, std::nullopt, false, false, std::nullopt, nullptr, std::nullopt, ""});
  // VALID is swapped for erin's real token below, and with no scripted reply the double itself
  // answers with her profile.
  cases.push_back({"valid token", "VALID", true, std::nullopt, true, true, "VALID", nullptr, std::nullopt, ""});
  // Only a 401 clears the stored token and logs at info; a 403, an undecodable body and a dropped
  // connection keep the token and log a warning whose error field holds the failure.
  cases.push_back({"rejected", "stale", true, TReply::empty(401), false, true, std::nullopt,
                   json{{"token", nullptr}, {"last_username", "erin"}},
                   std::make_pair(log::Level::Info, "stored token rejected (401), clearing"), ""});
  cases.push_back({"forbidden", "t403", true, TReply::empty(403), false, true, "t403", nullptr,
                   std::make_pair(log::Level::Warn, "auto-login failed (offline?), keeping token"),
                   kApi + "get_me failed: 403 Forbidden"});
  cases.push_back({"bad body", "tbad", true, TReply::json(200, {{"username", "x"}}), false, true, "tbad", nullptr,
                   std::make_pair(log::Level::Warn, "auto-login failed (offline?), keeping token"),
                   kApi + "error decoding response body"});
  cases.push_back({"offline", "toff", true, TReply::dropped(), false, true, "toff", nullptr,
                   std::make_pair(log::Level::Warn, "auto-login failed (offline?), keeping token"),
                   kApi + "error sending request for url ("});

  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    CommandHarness h;
    auto acc = h.orch.add_player("erin", "pw");
    std::optional<std::string> token = tc.stored_token;
    if (token && *token == "VALID") token = acc.token;
    if (tc.write_file) h.write_session(token, "erin");
    const std::string file_before = std::filesystem::exists(h.state->session_path)
                                        ? testing::read_file(h.state->session_path) : "<none>";
    if (tc.reply) h.orch.script("GET", "/v1/players/me", *tc.reply);

    LogCapture logs;
    auto res = h.call("try_auto_login");
    // try_auto_login succeeds in every case; a failure shows only as a null result and in the log.
    ASSERT_TRUE(res.ok());
    if (tc.expect_profile) {
      EXPECT_EQ(json::parse(res.value()), acc.profile);
      EXPECT_EQ(h.call("get_current_player").value(), res.value());
    } else {
      EXPECT_EQ(res.value(), "null");
      EXPECT_EQ(h.call("get_current_player").value(), "null");
    }
    auto reqs = h.orch.requests();
    EXPECT_EQ(reqs.size(), tc.expect_request ? 1u : 0u);
    if (!reqs.empty()) {
      EXPECT_EQ(reqs[0].method, "GET");
      EXPECT_EQ(reqs[0].target, "/v1/players/me");
      EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + *token);
      expect_no_extra_headers(reqs[0], false);
    }
    std::optional<std::string> expected_header;
    // The same VALID swap as above, so the expected header holds the real token.
    if (tc.token_after) expected_header = "Bearer " + (*tc.token_after == "VALID" ? acc.token : *tc.token_after);
    EXPECT_EQ(h.auth_header(), expected_header);
    if (tc.session_after.is_null()) {
      std::string now = std::filesystem::exists(h.state->session_path) ? testing::read_file(h.state->session_path)
                                                                        : "<none>";
      EXPECT_EQ(now, file_before);
    } else {
      EXPECT_EQ(h.session_json(), tc.session_after);
    }
    std::size_t matching = 0;
    for (const auto& r : logs.records()) {
      if (tc.event && r.level == tc.event->first && r.message == tc.event->second) {
        ++matching;
        EXPECT_EQ(r.target, "qelvarn_lib::auth_commands");
        // Where an error is expected it is the event's only field, named error, and is compared by
        // prefix since the offline text goes on with the URL.
        if (!tc.event_error.empty()) {
          ASSERT_EQ(r.fields.size(), 1u);
          EXPECT_EQ(r.fields[0].name, "error");
          EXPECT_EQ(r.fields[0].value.substr(0, tc.event_error.size()), tc.event_error);
        } else {
          EXPECT_TRUE(r.fields.empty());
        }
      }
      EXPECT_NE(r.level, log::Level::Error) << r.message;  // never a command failure
      // No logged field may contain erin's real token.
      for (const auto& f : r.fields) EXPECT_EQ(f.value.find(acc.token), std::string::npos);
    }
    EXPECT_EQ(matching, tc.event ? 1u : 0u);
  }
}

// Logout succeeds and clears header, player and token in session.json whatever the server answers;
// it is called twice to show that a second logout, with nothing left to clear, gives the same
// result.
TEST(AuthCommandsTest, LogoutAlwaysClearsLocally) {
  struct Case {
    std::string name;
    std::optional<TReply> reply;
    bool offline;
    bool signed_in;
    bool warn;
  };
  std::vector<Case> cases = {
      {"accepted", std::nullopt, false, true, false},
      {"server error", TReply::empty(500), false, true, true},
      {"offline", std::nullopt, true, true, true},
      {"not signed in", std::nullopt, false, false, true},  // the double answers 401 without a token
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    CommandHarness h;
    auto acc = h.orch.add_player("finn", "pw");
    if (tc.signed_in) ASSERT_TRUE(h.call("login", {{"username", "finn"}, {"password", "pw"}}).ok());
    else h.write_session(std::nullopt, "finn");
    const std::string token = tc.signed_in ? h.session_json()["token"].get<std::string>() : "";
    h.orch.clear_requests();
    if (tc.reply) h.orch.script("POST", "/v1/auth/logout", *tc.reply);
    // Offline cases skip the request checks below, since nothing reaches the double.
    if (tc.offline) h.state->api->set_base_url(testing::closed_base_url());

    LogCapture logs;
    for (int round = 0; round < 2; ++round) {
      auto res = h.call("logout");
      ASSERT_TRUE(res.ok());
      EXPECT_EQ(res.value(), "null");
      EXPECT_EQ(h.auth_header(), std::nullopt);
      EXPECT_EQ(h.player(), std::nullopt);
      EXPECT_EQ(h.session_json(), (json{{"token", nullptr}, {"last_username", "finn"}}));
      EXPECT_EQ(h.call("get_stored_username").value(), "\"finn\"");
      EXPECT_EQ(h.call("get_current_player").value(), "null");
    }
    if (!tc.offline) {
      auto reqs = h.orch.requests();
      ASSERT_EQ(reqs.size(), 2u);
      EXPECT_EQ(reqs[0].method, "POST");
      EXPECT_EQ(reqs[0].target, "/v1/auth/logout");
      EXPECT_EQ(reqs[0].body, "");
      expect_no_extra_headers(reqs[0], false);
      if (tc.signed_in) EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + token);
      else EXPECT_EQ(reqs[0].header_count("authorization"), 0u);
      EXPECT_EQ(reqs[1].header_count("authorization"), 0u);  // the second round has no token
      // The token is checked as revoked only when the double answered itself; a scripted 500
      // replaces its logout handling.
      if (tc.signed_in && !tc.reply) EXPECT_FALSE(h.orch.token_valid(token));
    }
    std::size_t warns = 0;
    for (const auto& r : logs.records())
      if (r.level == log::Level::Warn && r.message == "server-side logout failed, clearing local session anyway") {
        ++warns;
        ASSERT_EQ(r.fields.size(), 1u);
        EXPECT_EQ(r.fields[0].value.rfind(kApi, 0), 0u);
      }
    // The second round never has a token, so the double refuses it (401).
    EXPECT_EQ(warns, (tc.warn ? 1u : 0u) + 1u);
    // The first warning belongs to the first round, whose error carries the 500 with its reason
    // phrase.
    if (tc.name == "server error") {
      for (const auto& r : logs.records())
        if (r.level == log::Level::Warn) {
          EXPECT_EQ(r.fields[0].value, kApi + "logout failed: 500 Internal Server Error");
          break;
        }
    }
  }
}

// The stored username comes back as a JSON string with its quotes escaped; a session without a
// token makes auto-login send nothing, and an unparsable file reads as empty with a warning.
TEST(AuthCommandsTest, StoredUserName) {
  CommandHarness h;
  EXPECT_EQ(h.call("get_stored_username").value(), "null");
  h.write_session(std::nullopt, "gus \"quoted\"");
  EXPECT_EQ(h.call("get_stored_username").value(), R"("gus \"quoted\"")");
  EXPECT_EQ(h.call("try_auto_login").value(), "null");
  EXPECT_EQ(h.orch.request_count(), 0u);
  testing::write_file(h.state->session_path, "[1,2");
  LogCapture logs;
  EXPECT_EQ(h.call("get_stored_username").value(), "null");
  EXPECT_TRUE(logs.contains(log::Level::Warn, "session.json parse failed, using default"));
}

// A failed save is logged once at error level but does not fail the sign-in; token and player are
// still set in memory.
TEST(AuthCommandsTest, AnUnwritableSessionFileDoesNotFailSignIn) {
  CommandHarness h;
  h.orch.add_player("hana", "pw");
  // The config folder is a plain file: nothing can be written below it.
  testing::write_file(h.state->config_dir, "not a folder");
  LogCapture logs;
  auto res = h.call("login", {{"username", "hana"}, {"password", "pw"}});
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_TRUE(h.player());
  EXPECT_TRUE(h.auth_header());
  std::size_t events = 0;
  for (const auto& r : logs.records())
    if (r.message == "failed to persist session.json") {
      ++events;
      EXPECT_EQ(r.level, log::Level::Error);
      EXPECT_EQ(r.target, "qelvarn_lib::auth_commands");
      ASSERT_EQ(r.fields.size(), 1u);
      EXPECT_EQ(r.fields[0].name, "error");
    }
  EXPECT_EQ(events, 1u);
  // Logout still clears memory even though the file cannot be written.
  ASSERT_TRUE(h.call("logout").ok());
  EXPECT_FALSE(h.player());
  EXPECT_FALSE(h.auth_header());
}

// Saves of session.json and config.json wait for their disk on the
// blocking pool. With the save lock held (standing for a disk that does not
// answer), more sign-ins and address changes than the runtime has workers
// are left waiting, and a ping still answers: no worker waits for a save.
TEST(AuthCommandsTest, SavesWaitingForTheDiskHoldNoRuntimeWorker) {
  CommandHarness h;
  // At least two more calls than hardware threads, with a floor of two: 8 threads give 10 calls,
  // and an unknown count (0) gives 4.
  const int n = static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) + 2;
  struct Case {
    const char* label;
    // The lock each command's save waits on; while the test holds it, every command stays parked
    // at its save.
    std::mutex& lock;
    std::function<Reply(int)> command;
    std::function<void(const json&)> check;
  };
  std::vector<Case> cases = {
      {"sign-ins", session_save_lock(),
       [&](int i) {
         // Distinct usernames, so no register fails as taken before it reaches the save.
         return h.call("register", {{"username", "u" + std::to_string(i)}, {"password", "p"}, {"displayName", "d"}});
       },
       [&](const json& session) { EXPECT_TRUE(session["token"].is_string()); }},
      {"address changes", orchestrator_url_change_lock(),
       [&](int i) { return h.call("set_orchestrator_url", {{"url", h.orch.base_url() + "/#" + std::to_string(i)}}); },
       [&](const json&) {
         auto saved = json::parse(testing::read_file(h.state->config_dir / "config.json"));
         // Once every change has finished, the saved address matches the one in use, whichever
         // call saved last.
         EXPECT_EQ(saved["orchestrator_url"], h.state->api->current_base_url());
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::future<Reply>> calls;
    std::unique_lock held(c.lock);
    for (int i = 0; i < n; ++i) calls.push_back(std::async(std::launch::async, c.command, i));
    // Let every call reach the save (too short a wait only weakens the test).
    std::this_thread::sleep_for(300ms);
    // No call may have finished while the save lock is held.
    for (auto& f : calls) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
    auto ping = std::async(std::launch::async, [&] { return h.call("ping_orchestrator"); });
    // The ping needs a runtime worker; if none is free within 10 seconds, some worker is taken to
    // be waiting for a save.
    const bool answered = ping.wait_for(10s) == std::future_status::ready;
    held.unlock();  // before any assertion can leave, or the waits below would never end
    ASSERT_TRUE(answered) << "a ping waited for a save";
    auto pong = ping.get();
    ASSERT_TRUE(pong.ok()) << pong.error();
    EXPECT_EQ(pong.value(), "true");
    for (auto& f : calls) {
      // Once unlocked, every parked call must finish and succeed.
      ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
      auto r = f.get();
      EXPECT_TRUE(r.ok()) << r.error();
    }
    // The session is passed to both checks; only the sign-in check reads it, and expects a stored
    // token.
    c.check(h.session_json());
  }
}

}  // namespace
}  // namespace qelvarn

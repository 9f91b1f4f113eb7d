// The orchestrator address and tooltip commands against test servers on
// 127.0.0.1.
#include <gtest/gtest.h>

#include "state/settings.h"
#include "store/app_config.h"
#include "command_harness.h"

namespace qelvarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CommandHarness;
using testing::HttpDouble;
using testing::LogCapture;
using TReply = testing::Reply;

// Exact text every rejected URL must produce, including the "orchestrator API error" prefix that
// separates validation failures from save failures.
const std::string kRefused = "orchestrator API error: URL must start with http:// or https:// followed by a host";

TEST(AddressCommandsTest, SetOrchestratorUrlAcceptsOnlyASchemeAndMore) {
  struct Case {
    std::string url;
    bool accepted;
  };
  std::vector<Case> cases = {
      {"https://", false}, {"http://", false}, {"HTTPS://host", false}, {"Http://host", false},
      {"ftp://host", false}, {" https://host", false}, {"", false}, {"https:/host", false},
      {"http://h", true}, {"https://o.example:8443/base/path", true}, {"https://o.example/", true},
      {"http://o.example/  ", true}, {"https:// ", true},
  };
  CommandHarness h;
  const std::string original = h.state->api->current_base_url();
  // Tracks the last accepted URL, which get_orchestrator_url must report after every case,
  // accepted or rejected.
  std::string current = original;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.url);
    // The config file may not exist until the first accepted case, so its presence and content are
    // recorded and compared rather than assumed.
    const bool existed = std::filesystem::exists(h.state->config_dir / "config.json");
    const std::string before = existed ? testing::read_file(h.state->config_dir / "config.json") : "";
    auto res = h.call("set_orchestrator_url", {{"url", tc.url}});
    if (tc.accepted) {
      ASSERT_TRUE(res.ok()) << res.error();
      EXPECT_EQ(res.value(), "null");
      current = tc.url;
      auto stored = json::parse(testing::read_file(h.state->config_dir / "config.json"));
      // The file must equal exactly these two keys, so a save writes the whole config rather than
      // merging into it.
      EXPECT_EQ(stored, (json{{"config_version", 1}, {"orchestrator_url", tc.url}}));
    } else {
      ASSERT_FALSE(res.ok());
      EXPECT_EQ(res.error(), kRefused);
      EXPECT_EQ(std::filesystem::exists(h.state->config_dir / "config.json"), existed);
      if (existed) EXPECT_EQ(testing::read_file(h.state->config_dir / "config.json"), before);
    }
    EXPECT_EQ(h.call("get_orchestrator_url").value(), json(current).dump());
  }
  // Neither validating nor saving an address sends anything to the orchestrator.
  EXPECT_EQ(h.orch.request_count(), 0u);
}

// The address is set with a trailing slash and the next command must go to the new server; its 401
// reply becomes the invalid-credentials error.
TEST(AddressCommandsTest, ANewAddressAppliesToTheNextRequest) {
  CommandHarness h;
  HttpDouble other;
  other.script("POST", "/v1/auth/login", TReply::empty(401));
  ASSERT_TRUE(h.call("set_orchestrator_url", {{"url", other.base_url() + "/"}}).ok());
  auto res = h.call("login", {{"username", "a"}, {"password", "b"}});
  EXPECT_EQ(res.error(), "orchestrator API error: invalid credentials");
  // Exactly one request reached the new server, and the harness orchestrator below gets none.
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].target, "//v1/auth/login");  // the base is used exactly as held
  EXPECT_EQ(h.orch.request_count(), 0u);
}

// A regular file written where config_dir should be makes the save fail. The command still reports
// failure, yet the getter already returns the new URL, so the in-memory change is not undone when
// the save fails.
TEST(AddressCommandsTest, AFailedSaveKeepsTheNewAddressInMemory) {
  CommandHarness h;
  testing::write_file(h.state->config_dir, "a file where the folder should be");
  LogCapture logs;
  auto res = h.call("set_orchestrator_url", {{"url", "https://new.example"}});
  ASSERT_FALSE(res.ok());
  // A save failure must not carry the validation prefix, but must still give some error text.
  EXPECT_EQ(res.error().find("orchestrator API error"), std::string::npos);
  EXPECT_FALSE(res.error().empty());
  EXPECT_EQ(h.call("get_orchestrator_url").value(), "\"https://new.example\"");
  std::size_t errors = 0;
  // Exactly one Error-level record must describe the failed save.
  for (const auto& r : logs.records()) errors += r.level == log::Level::Error;
  EXPECT_EQ(errors, 1u);
}

TEST(AddressCommandsTest, DefaultAddressIsFixed) {
  CommandHarness h;
  // Settings come from an environment that overrides QELVARN_ORCHESTRATOR_URL, and the default
  // must still be the built-in constant.
  h.state->settings = load_settings(testing::env_of({{"QELVARN_ORCHESTRATOR_URL", "http://elsewhere.example"}}));
  auto res = h.call("get_default_orchestrator_url");
  ASSERT_TRUE(res.ok());
  std::string url = json::parse(res.value()).get<std::string>();
  EXPECT_EQ(url, DEFAULT_ORCHESTRATOR_URL);
  // The constant's shape is pinned: 26 characters, an https scheme and no trailing slash.
  EXPECT_EQ(url.size(), 26u);
  EXPECT_EQ(url.rfind("https://", 0), 0u);
  EXPECT_NE(url.back(), '/');
  ASSERT_TRUE(h.call("set_orchestrator_url", {{"url", "http://x.example"}}).ok());
  // Changing the current address leaves the default's reply byte-for-byte the same.
  EXPECT_EQ(h.call("get_default_orchestrator_url").value(), res.value());
}

// Only a 200 reply counts as healthy; 201, 204 and 503 give "false". With suffixes "/" and "///"
// the target is still "/healthz", so trailing slashes on the base are dropped before the path is
// appended.
TEST(AddressCommandsTest, PingTheCurrentAddress) {
  struct Case {
    std::string suffix;
    TReply reply;
    std::string result;
  };
  std::vector<Case> cases = {
      {"", TReply::text(200, "ok"), "true"},
      {"///", TReply::text(200, "ok"), "true"},
      {"/", TReply::empty(204), "false"},
      {"", TReply::empty(503), "false"},
      {"", TReply::empty(201), "false"},
  };
  CommandHarness h;
  // A token is set only to show that the ping never sends it as an authorization header.
  h.state->api->set_token("secret-token");
  for (auto& tc : cases) {
    // Requests are cleared and the route rescripted each round, so the single recorded request
    // belongs to this case.
    h.orch.clear_requests();
    h.orch.script("GET", "/healthz", tc.reply);
    h.state->api->set_base_url(h.orch.base_url() + tc.suffix);
    auto res = h.call("ping_orchestrator");
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(res.value(), tc.result) << tc.suffix;
    auto reqs = h.orch.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/healthz");
    EXPECT_EQ(reqs[0].header_count("authorization"), 0u);
    EXPECT_EQ(reqs[0].header_count("user-agent"), 0u);
  }
}

TEST(AddressCommandsTest, PingGivesUpAfterThreeSeconds) {
  CommandHarness h;
  // The reply is held back for 4500 ms, longer than the ping may wait.
  h.orch.script("GET", "/healthz", TReply::text(200, "late").after(4500ms));
  LogCapture logs;
  auto start = std::chrono::steady_clock::now();
  auto res = h.call("ping_orchestrator");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(res.value(), "false");
  // The bound sits below the reply delay, so passing means the client gave up rather than
  // receiving the late reply.
  EXPECT_LT(took, 4400ms);
  const std::string health = h.orch.base_url() + "/healthz";
  bool seen = false;
  for (const auto& r : logs.records())
    if (r.message == "ping: request failed") {
      seen = true;
      EXPECT_EQ(r.level, log::Level::Debug);
      EXPECT_EQ(r.target, "qelvarn_lib::api_client");
      // The failure record carries exactly two fields in order: the send error text, then the full
      // /healthz URL.
      ASSERT_EQ(r.fields.size(), 2u);
      EXPECT_EQ(r.fields[0].name, "error");
      EXPECT_EQ(r.fields[0].value, "error sending request for url (" + health + ")");
      EXPECT_EQ(r.fields[1].name, "url");
      EXPECT_EQ(r.fields[1].value, health);
    }
  EXPECT_TRUE(seen);
}

// Probes an arbitrary URL without adopting it. Only a request that cannot be sent logs the Debug
// event: a refused port, an empty string or a URL without a scheme. A 503 answer just yields
// "false".
TEST(AddressCommandsTest, PingATypedAddress) {
  CommandHarness h;
  HttpDouble down;
  // kAlways keeps the 503 reply scripted for every request, not just the first.
  down.script("GET", "/healthz", TReply::empty(503), testing::kAlways);
  const std::string refused = testing::closed_base_url();
  struct Case {
    std::string url;
    std::string result;
    bool debug_event;
  };
  std::vector<Case> cases = {
      {h.orch.base_url(), "true", false},
      {h.orch.base_url() + "//", "true", false},
      {down.base_url(), "false", false},
      {refused, "false", true},
      {"", "false", true},
      {"127.0.0.1:1", "false", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.url);
    LogCapture logs;
    auto res = h.call("ping_orchestrator_url", {{"url", tc.url}});
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(res.value(), tc.result);
    bool seen = false;
    for (const auto& r : logs.records())
      if (r.message == "ping_url: request failed") {
        seen = true;
        EXPECT_EQ(r.level, log::Level::Debug);
        ASSERT_EQ(r.fields.size(), 2u);
        // health_url derives the same /healthz address the command logs, so the recorded url field
        // must match it.
        EXPECT_EQ(r.fields[1].value, health_url(tc.url));
      }
    EXPECT_EQ(seen, tc.debug_event);
  }
  // Testing an address changes nothing.
  EXPECT_EQ(h.state->api->current_base_url(), h.orch.base_url());
  EXPECT_FALSE(std::filesystem::exists(h.state->config_dir / "config.json"));
}

// Tooltip tests against one HTTP double. service is declared before h, so it is constructed first
// and destroyed last. misses counts cache-miss records, one per real fetch.
class TooltipTest : public ::testing::Test {
 protected:
  HttpDouble service;
  CommandHarness h;
  // The base ends in "/", yet recorded targets such as "/wotlk/tooltip/item/42" have a single
  // leading slash, so joining does not double it.
  void SetUp() override { h.state->settings.tooltip_base_url = service.base_url() + "/"; }
  std::size_t misses(const LogCapture& logs) {
    std::size_t n = 0;
    for (const auto& r : logs.records()) n += r.message == "tooltip cache miss, fetching wowhead";
    return n;
  }
};

TEST_F(TooltipTest, FetchesOncePerKey) {
  // The route echoes the request path into the tooltip, so each reply shows which URL was fetched.
  service.route("GET", "/*/tooltip/*/*", [](const testing::RecordedRequest& r) {
    return TReply::json(200, {{"tooltip", "<b>" + r.path + "</b>"}, {"icon", "x"}});
  });
  LogCapture logs;
  auto first = h.call("fetch_item_tooltip", {{"itemId", 42}, {"expansion", "wotlk"}});
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(), "\"<b>/wotlk/tooltip/item/42</b>\"");
  EXPECT_EQ(misses(logs), 1u);
  for (const auto& r : logs.records())
    if (r.message == "tooltip cache miss, fetching wowhead") {
      EXPECT_EQ(r.level, log::Level::Debug);
      EXPECT_EQ(r.target, "qelvarn_lib::commands");
      ASSERT_EQ(r.fields.size(), 3u);
      // The miss record's fields are the kind as "Item", the id as text and the expansion.
      EXPECT_EQ(r.fields[0].value, "Item");
      EXPECT_EQ(r.fields[1].value, "42");
      EXPECT_EQ(r.fields[2].value, "wotlk");
    }
  // A second identical call is answered from the cache: same value, no new miss record and no new
  // request.
  auto second = h.call("fetch_item_tooltip", {{"itemId", 42}, {"expansion", "wotlk"}});
  EXPECT_EQ(second.value(), first.value());
  EXPECT_EQ(misses(logs), 1u);
  auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& req = reqs[0];
  EXPECT_EQ(req.target, "/wotlk/tooltip/item/42");
  EXPECT_EQ(req.header_count("authorization"), 0u);
  EXPECT_EQ(req.header_count("user-agent"), 0u);

  // Another kind or expansion is another key.
  EXPECT_EQ(h.call("fetch_spell_tooltip", {{"spellId", 42}, {"expansion", "wotlk"}}).value(),
            "\"<b>/wotlk/tooltip/spell/42</b>\"");
  EXPECT_EQ(h.call("fetch_item_tooltip", {{"itemId", 42}, {"expansion", "tbc"}}).value(),
            "\"<b>/tbc/tooltip/item/42</b>\"");
  EXPECT_EQ(h.call("fetch_spell_tooltip", {{"spellId", 0}, {"expansion", "vanilla"}}).value(),
            "\"<b>/vanilla/tooltip/spell/0</b>\"");
  // 4294967295 is the largest 32-bit unsigned value and is accepted; one more is rejected in the
  // argument test.
  EXPECT_EQ(h.call("fetch_item_tooltip", {{"itemId", 4294967295u}, {"expansion", "vanilla"}}).value(),
            "\"<b>/vanilla/tooltip/item/4294967295</b>\"");
  EXPECT_EQ(service.requests().size(), 5u);
  EXPECT_EQ(h.state->tooltip_cache.get().size(), 5u);
}

// An empty tooltip string is a success and is cached like any other, so only one request is made.
TEST_F(TooltipTest, AnEmptyTooltipIsCachedToo) {
  service.script("GET", "/tbc/tooltip/item/7", TReply::json(200, {{"tooltip", ""}}));
  EXPECT_EQ(h.call("fetch_item_tooltip", {{"itemId", 7}, {"expansion", "tbc"}}).value(), "\"\"");
  EXPECT_EQ(h.call("fetch_item_tooltip", {{"itemId", 7}, {"expansion", "tbc"}}).value(), "\"\"");
  EXPECT_EQ(service.requests().size(), 1u);
}

// No failure may leave a cache entry. Replies of the wrong shape give the missing-field text
// without logging. Decode, status and transport failures log exactly one Error each.
TEST_F(TooltipTest, FailuresAreNotCached) {
  const std::string url = service.base_url() + "/wotlk/tooltip/item/42";
  const std::string missing = "wowhead response missing 'tooltip' field for item 42";
  struct Case {
    TReply reply;
    std::string text;
    bool logged;
  };
  std::vector<Case> cases = {
      {TReply::json(200, json::array({"tooltip"})), missing, false},
      {TReply::json(200, {{"name", "x"}}), missing, false},
      {TReply::json(200, {{"tooltip", nullptr}}), missing, false},
      {TReply::json(200, {{"tooltip", 5}}), missing, false},
      {TReply::json(200, {{"tooltip", {{"html", "x"}}}}), missing, false},
      {TReply::json(200, {{"Tooltip", "x"}}), missing, false},
      {TReply::text(200, "<html>not json</html>"), "error decoding response body", true},
      {TReply::text(404, "gone"), "HTTP status client error (404 Not Found) for url (" + url + ")", true},
      {TReply::empty(502), "HTTP status server error (502 Bad Gateway) for url (" + url + ")", true},
      {TReply::cut(200, R"({"tooltip":"abcdefgh"})"), "request or response body error", true},
      {TReply::dropped(), "error sending request for url (" + url + ")", true},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    service.clear_requests();
    service.script("GET", "/wotlk/tooltip/item/42", tc.reply);
    LogCapture logs;
    auto res = h.call("fetch_item_tooltip", {{"itemId", 42}, {"expansion", "wotlk"}});
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error(), tc.text);
    std::size_t errors = 0;
    for (const auto& r : logs.records()) errors += r.level == log::Level::Error;
    EXPECT_EQ(errors, tc.logged ? 1u : 0u);
    EXPECT_TRUE(h.state->tooltip_cache.get().empty());
  }
  // The next call asks again and then succeeds.
  service.script("GET", "/wotlk/tooltip/item/42", TReply::json(200, {{"tooltip", "ok"}}));
  service.clear_requests();
  EXPECT_EQ(h.call("fetch_item_tooltip", {{"itemId", 42}, {"expansion", "wotlk"}}).value(), "\"ok\"");
  EXPECT_EQ(service.requests().size(), 1u);
}

// Expansion must be one of the lowercase names and a string. itemId must be a non-negative integer
// that fits in 32 bits and must be present. The spell command wants spellId and ignores itemId.
// Every rejection happens before any request or log record.
TEST_F(TooltipTest, BadArgumentsAreRejectedBeforeAnyLookup) {
  struct Case {
    std::string cmd;
    json args;
    std::string key;
  };
  std::vector<Case> cases = {
      {"fetch_item_tooltip", {{"itemId", 1}, {"expansion", "cataclysm"}}, "expansion"},
      {"fetch_item_tooltip", {{"itemId", 1}, {"expansion", "WOTLK"}}, "expansion"},
      {"fetch_item_tooltip", {{"itemId", 1}, {"expansion", 2}}, "expansion"},
      {"fetch_item_tooltip", {{"itemId", -1}, {"expansion", "tbc"}}, "itemId"},
      {"fetch_item_tooltip", {{"itemId", 1.5}, {"expansion", "tbc"}}, "itemId"},
      {"fetch_item_tooltip", {{"itemId", 4294967296LL}, {"expansion", "tbc"}}, "itemId"},
      {"fetch_item_tooltip", {{"expansion", "tbc"}}, "itemId"},
      {"fetch_spell_tooltip", {{"itemId", 1}, {"expansion", "tbc"}}, "spellId"},
  };
  LogCapture logs;
  for (const auto& tc : cases) {
    auto res = h.call(tc.cmd, tc.args);
    ASSERT_FALSE(res.ok());
    // rfind with position 0 only matches at the start, so this is a prefix check on the error
    // text.
    EXPECT_EQ(res.error().rfind("invalid args `" + tc.key + "` for command `" + tc.cmd + "`: ", 0), 0u)
        << res.error();
  }
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_TRUE(logs.records().empty());
}

// An unset or empty variable yields the 27-character built-in base, while any other value is used
// verbatim, trailing slash included.
TEST(TooltipBaseTest, BuiltInAddressUnlessOverridden) {
  auto base = [](std::optional<std::string> v) {
    return load_settings(testing::env_of({{TOOLTIP_BASE_URL_ENV, std::move(v)}})).tooltip_base_url;
  };
  EXPECT_EQ(base(std::nullopt), TOOLTIP_BASE_URL);
  EXPECT_EQ(TOOLTIP_BASE_URL.size(), 27u);
  EXPECT_EQ(base(""), TOOLTIP_BASE_URL);
  EXPECT_EQ(base("http://127.0.0.1:1/"), "http://127.0.0.1:1/");
}

}  // namespace
}  // namespace qelvarn

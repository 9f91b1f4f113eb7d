// The account and service commands end to end through the headless program:
// one user's day from a fresh install to signing out, across restarts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/app_config.h"
#include "state/app_identity.h"
#include "orchestrator/http_double.h"
#include "orchestrator/orchestrator_double.h"
#include "headless_process.h"
#include "test_support.h"

namespace qelvarn {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Wraps a value in the {"ok": ...} shape of a successful command reply.
json ok(const json& v) { return json{{"ok", v}}; }
// Replies carry an id, so it is dropped before comparing a whole reply with an expected value.
json strip_id(json j) {
  j.erase("id");
  return j;
}

TEST(AccountFlowTest, RegisterSignInRestartPingTooltipsSignOut) {
#ifndef QELVARN_HEADLESS_BIN
  // The test needs the path of the headless program at build time; without it the test is skipped
  // rather than failed.
  GTEST_SKIP() << "the headless program is not part of this build";
#else
  testing::OrchestratorDouble orch;
  testing::HttpDouble tooltips;
  // kAlways keeps this reply for every matching request, so the single request counted later shows
  // the second lookup came from the cache and not from a used-up script.
  tooltips.script("GET", "/tbc/tooltip/item/19019", testing::Reply::json(200, {{"tooltip", "<b>Thunderfury</b>"}}),
                  testing::kAlways);
  testing::TempDir tmp;
  const auto config_dir = tmp.path() / "xdg" / std::string(kAppIdentifier);
  // Config and the client cache go below the temporary folder, and HOME points there too, so
  // nothing outside it is read or written across the three starts.
  const testing::HeadlessProcess::EnvChanges env = {
      {"XDG_CONFIG_HOME", (tmp.path() / "xdg").string()},
      {"QELVARN_CLIENT_CACHE_ROOT", (tmp.path() / "clients").string()},
      {"QELVARN_CLIENT_ROOT", std::nullopt},
      {"QELVARN_ORCHESTRATOR_URL", std::nullopt},
      {"QELVARN_TOOLTIP_BASE_URL", tooltips.base_url() + "/"},
      {"HOME", tmp.path().string()},
  };
  // Both re-read the file on each call, so every check sees what the process wrote last.
  auto session = [&] { return json::parse(testing::read_file(config_dir / "session.json")); };
  auto config = [&] { return json::parse(testing::read_file(config_dir / "config.json")); };

  json profile;
  {
    // A fresh install talks to the built-in address until told otherwise.
    testing::HeadlessProcess app(QELVARN_HEADLESS_BIN, env, tmp.path() / "headless.log");
    EXPECT_EQ(strip_id(app.call("get_orchestrator_url")), ok(std::string(DEFAULT_ORCHESTRATOR_URL)));
    EXPECT_EQ(strip_id(app.call("try_auto_login")), ok(nullptr));
    EXPECT_EQ(strip_id(app.call("get_stored_username")), ok(nullptr));
    // An address without a scheme is refused; config.json is only checked after the accepted
    // change below.
    EXPECT_EQ(strip_id(app.call("set_orchestrator_url", {{"url", "localhost"}})),
              json({{"err", "orchestrator API error: URL must start with http:// or https:// followed by a host"}}));
    EXPECT_EQ(strip_id(app.call("ping_orchestrator_url", {{"url", orch.base_url()}})), ok(true));
    EXPECT_EQ(strip_id(app.call("set_orchestrator_url", {{"url", orch.base_url()}})), ok(nullptr));
    // After the change config.json holds just the version and the new address.
    EXPECT_EQ(config(), (json{{"config_version", 1}, {"orchestrator_url", orch.base_url()}}));
    EXPECT_EQ(strip_id(app.call("ping_orchestrator")), ok(true));

    json reg = app.call("register", {{"username", "zoe"}, {"password", "s3cret"}, {"displayName", "Zoé"}});
    ASSERT_TRUE(reg.contains("ok")) << reg.dump();
    profile = reg["ok"];
    // The register reply is the profile exactly as the double stored it.
    EXPECT_EQ(profile, orch.player("zoe").value());
    EXPECT_EQ(strip_id(app.call("register", {{"username", "zoe"}, {"password", "x"}, {"displayName", "Z"}})),
              json({{"err", "orchestrator API error: username already taken"}}));
    EXPECT_EQ(strip_id(app.call("login", {{"username", "zoe"}, {"password", "wrong"}})),
              json({{"err", "orchestrator API error: invalid credentials"}}));
    EXPECT_EQ(strip_id(app.call("login", {{"username", "zoe"}, {"password", "s3cret"}})), ok(profile));
    EXPECT_EQ(strip_id(app.call("get_current_player")), ok(profile));
    EXPECT_EQ(session()["last_username"], "zoe");
    EXPECT_TRUE(orch.token_valid(session()["token"].get<std::string>()));
    EXPECT_EQ(app.close_and_wait(), 0);
  }
  // Read after the first process has exited, so this is the token saved at sign-in, used later to
  // check the bearer header and its revocation.
  const std::string token = session()["token"].get<std::string>();
  {
    // After a restart the stored session signs the user in again, against
    // the address saved in config.json.
    testing::HeadlessProcess app(QELVARN_HEADLESS_BIN, env, tmp.path() / "headless.log");
    // Clearing the double's record here makes the single GET /v1/players/me below belong to this
    // start.
    orch.clear_requests();
    EXPECT_EQ(strip_id(app.call("get_orchestrator_url")), ok(orch.base_url()));
    // A stored token does not sign the user in at start: the player stays empty until
    // try_auto_login runs.
    EXPECT_EQ(strip_id(app.call("get_current_player")), ok(nullptr));
    EXPECT_EQ(strip_id(app.call("try_auto_login")), ok(profile));
    EXPECT_EQ(strip_id(app.call("get_current_player")), ok(profile));
    auto me = orch.requests("GET", "/v1/players/me");
    ASSERT_EQ(me.size(), 1u);
    EXPECT_EQ(me[0].header("authorization"), "Bearer " + token);

    // Tooltips: the second call is answered from the cache.
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(strip_id(app.call("fetch_item_tooltip", {{"itemId", 19019}, {"expansion", "tbc"}})),
                ok("<b>Thunderfury</b>"));
    EXPECT_EQ(tooltips.request_count(), 1u);
    // cataclysm is refused as an expansion; only the start of the message is compared, via rfind
    // at position 0.
    EXPECT_EQ(strip_id(app.call("fetch_spell_tooltip", {{"spellId", 1}, {"expansion", "cataclysm"}}))["err"]
                  .get<std::string>()
                  .rfind("invalid args `expansion` for command `fetch_spell_tooltip`: ", 0),
              0u);

    EXPECT_EQ(strip_id(app.call("logout")), ok(nullptr));
    // Logout revokes the token at the orchestrator, while the stored username is kept.
    EXPECT_FALSE(orch.token_valid(token));
    EXPECT_EQ(strip_id(app.call("get_current_player")), ok(nullptr));
    EXPECT_EQ(strip_id(app.call("get_stored_username")), ok("zoe"));
    // session.json keeps the username with a null token, which is what the third start reads.
    EXPECT_EQ(session(), (json{{"token", nullptr}, {"last_username", "zoe"}}));
    EXPECT_EQ(app.close_and_wait(), 0);
  }
  {
    // Signed out for good: no request at start.
    testing::HeadlessProcess app(QELVARN_HEADLESS_BIN, env, tmp.path() / "headless.log");
    orch.clear_requests();
    EXPECT_EQ(strip_id(app.call("try_auto_login")), ok(nullptr));
    // With a null token stored, auto-login sends no request at all.
    EXPECT_EQ(orch.request_count(), 0u);
    EXPECT_EQ(app.close_and_wait(), 0);
  }
#endif
}

}  // namespace
}  // namespace qelvarn

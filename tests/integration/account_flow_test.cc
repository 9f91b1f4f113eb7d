// The account and service commands end to end through the headless program:
// one user's day from a fresh install to signing out, across restarts.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/app_config.h"
#include "app/app_identity.h"
#include "orchestrator/http_double.h"
#include "orchestrator/orchestrator_double.h"
#include "test_support.h"

extern char** environ;

namespace qelvarn {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One run of the headless program, talking its line protocol.
class Headless {
 public:
  explicit Headless(const std::vector<std::pair<std::string, std::optional<std::string>>>& env_changes) {
#ifdef QELVARN_HEADLESS_BIN
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      std::string key = kv.substr(0, kv.find('='));
      bool replaced = false;
      for (const auto& [k, v] : env_changes) replaced |= k == key;
      if (!replaced) env.push_back(kv);
    }
    for (const auto& [k, v] : env_changes)
      if (v) env.push_back(k + "=" + *v);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string bin = QELVARN_HEADLESS_BIN;
    std::vector<char*> argv = {bin.data(), nullptr};

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) dup2(devnull, 2);
      execve(bin.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
#endif
  }
  ~Headless() {
    if (to_child_ >= 0) close(to_child_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (from_child_ >= 0) close(from_child_);
  }

  // Sends a command and waits for its answer line ({"id":..,"ok":..} or
  // {"id":..,"err":..}).
  json call(const std::string& cmd, json args = json::object()) {
    int id = ++next_id_;
    send_line(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    while (true) {
      auto line = read_line(20s);
      if (!line) return json{{"timeout", cmd}};
      json j = json::parse(*line, nullptr, false);
      if (j.is_object() && j.contains("id") && j["id"] == id) return j;
    }
  }

  // Asks the program to close and returns its exit status.
  int close_and_wait() {
    send_line(R"({"close":true})");
    int status = 0;
    auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -2;
  }

 private:
  void send_line(const std::string& s) {
    std::string line = s + "\n";
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = write(to_child_, p, left);
      if (n <= 0) return;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd pfd{from_child_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char tmp[4096];
      ssize_t n = read(from_child_, tmp, sizeof tmp);
      if (n <= 0) return std::nullopt;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int to_child_ = -1;
  int from_child_ = -1;
  int next_id_ = 0;
  std::string buf_;
};

json ok(const json& v) { return json{{"ok", v}}; }
json strip_id(json j) {
  j.erase("id");
  return j;
}

TEST(AccountFlowTest, RegisterSignInRestartPingTooltipsSignOut) {
#ifndef QELVARN_HEADLESS_BIN
  GTEST_SKIP() << "the headless program is not part of this build";
#else
  testing::OrchestratorDouble orch;
  testing::HttpDouble tooltips;
  tooltips.script("GET", "/tbc/tooltip/item/19019", testing::Reply::json(200, {{"tooltip", "<b>Thunderfury</b>"}}),
                  testing::kAlways);
  testing::TempDir tmp;
  const auto config_dir = tmp.path() / "xdg" / std::string(kAppIdentifier);
  const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"XDG_CONFIG_HOME", (tmp.path() / "xdg").string()},
      {"QELVARN_CLIENT_CACHE_ROOT", (tmp.path() / "clients").string()},
      {"QELVARN_CLIENT_ROOT", std::nullopt},
      {"QELVARN_ORCHESTRATOR_URL", std::nullopt},
      {"QELVARN_TOOLTIP_BASE_URL", tooltips.base_url() + "/"},
      {"HOME", tmp.path().string()},
  };
  auto session = [&] { return json::parse(testing::read_file(config_dir / "session.json")); };
  auto config = [&] { return json::parse(testing::read_file(config_dir / "config.json")); };

  json profile;
  {
    // A fresh install talks to the built-in address until told otherwise.
    Headless app(env);
    EXPECT_EQ(strip_id(app.call("get_orchestrator_url")), ok(std::string(DEFAULT_ORCHESTRATOR_URL)));
    EXPECT_EQ(strip_id(app.call("try_auto_login")), ok(nullptr));
    EXPECT_EQ(strip_id(app.call("get_stored_username")), ok(nullptr));
    EXPECT_EQ(strip_id(app.call("set_orchestrator_url", {{"url", "localhost"}})),
              json({{"err", "orchestrator API error: URL must start with http:// or https:// followed by a host"}}));
    EXPECT_EQ(strip_id(app.call("ping_orchestrator_url", {{"url", orch.base_url()}})), ok(true));
    EXPECT_EQ(strip_id(app.call("set_orchestrator_url", {{"url", orch.base_url()}})), ok(nullptr));
    EXPECT_EQ(config(), (json{{"config_version", 1}, {"orchestrator_url", orch.base_url()}}));
    EXPECT_EQ(strip_id(app.call("ping_orchestrator")), ok(true));

    json reg = app.call("register", {{"username", "zoe"}, {"password", "s3cret"}, {"displayName", "Zoé"}});
    ASSERT_TRUE(reg.contains("ok")) << reg.dump();
    profile = reg["ok"];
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
  const std::string token = session()["token"].get<std::string>();
  {
    // After a restart the stored session signs the user in again, against
    // the address saved in config.json.
    Headless app(env);
    orch.clear_requests();
    EXPECT_EQ(strip_id(app.call("get_orchestrator_url")), ok(orch.base_url()));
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
    EXPECT_EQ(strip_id(app.call("fetch_spell_tooltip", {{"spellId", 1}, {"expansion", "cataclysm"}}))["err"]
                  .get<std::string>()
                  .rfind("invalid args `expansion` for command `fetch_spell_tooltip`: ", 0),
              0u);

    EXPECT_EQ(strip_id(app.call("logout")), ok(nullptr));
    EXPECT_FALSE(orch.token_valid(token));
    EXPECT_EQ(strip_id(app.call("get_current_player")), ok(nullptr));
    EXPECT_EQ(strip_id(app.call("get_stored_username")), ok("zoe"));
    EXPECT_EQ(session(), (json{{"token", nullptr}, {"last_username", "zoe"}}));
    EXPECT_EQ(app.close_and_wait(), 0);
  }
  {
    // Signed out for good: no request at start.
    Headless app(env);
    orch.clear_requests();
    EXPECT_EQ(strip_id(app.call("try_auto_login")), ok(nullptr));
    EXPECT_EQ(orch.request_count(), 0u);
    EXPECT_EQ(app.close_and_wait(), 0);
  }
#endif
}

}  // namespace
}  // namespace qelvarn

#pragma once
// The headless program as a child process (headless_process.h), signed in to
// an orchestrator test double: calls go in as request lines, answers come
// back as raw lines so tests can check the exact result text (key order,
// compactness). Its log (standard error) goes to a file the test can read.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/app_identity.h"
#include "headless_process.h"
#include "orchestrator/orchestrator_double.h"
#include "test_support.h"

namespace qelvarn::testing {

// One answer: `ok` holds the result exactly as written, or `err` the text.
struct Answer {
  std::optional<std::string> ok;
  std::optional<std::string> err;
  bool timed_out = false;

  nlohmann::json value() const { return ok ? nlohmann::json::parse(*ok) : nlohmann::json(); }
};

class HeadlessProgram {
 public:
  // Starts the program with its config folder under `home` and these
  // environment overrides ("NAME=value"); no QELVARN_ setting of the caller
  // leaks in.
  HeadlessProgram(const std::filesystem::path& home, std::vector<std::string> env_overrides)
      : log_path_(home / "headless.log"), proc_(options(home, std::move(env_overrides), log_path_)) {}

  static std::filesystem::path config_dir_under(const std::filesystem::path& home) {
    return home / "xdg" / std::string(kAppIdentifier);
  }

  // Sends one call and waits for its answer line.
  Answer call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    return call_line(cmd, args.dump());
  }
  // The same with the argument object given as raw text.
  Answer call_line(const std::string& cmd, const std::string& args_text) {
    const int id = proc_.send_raw(cmd, args_text);
    const std::string ok_prefix = "{\"id\":" + std::to_string(id) + ",\"ok\":";
    Answer a;
    auto line = proc_.raw_answer(id, std::chrono::seconds(40));
    if (!line) {
      a.timed_out = true;
      return a;
    }
    if (line->rfind(ok_prefix, 0) == 0 && line->back() == '}')
      a.ok = line->substr(ok_prefix.size(), line->size() - ok_prefix.size() - 1);
    else
      a.err = nlohmann::json::parse(*line).value("err", std::string());
    return a;
  }

  // What the program has logged so far.
  std::string log_text() const { return read_file(log_path_); }

 private:
  static HeadlessChild::Options options(const std::filesystem::path& home, std::vector<std::string> overrides,
                                        const std::filesystem::path& log) {
    HeadlessChild::Options o;
#ifdef QELVARN_HEADLESS_BIN
    o.program = QELVARN_HEADLESS_BIN;
#endif
    overrides.push_back("XDG_CONFIG_HOME=" + (home / "xdg").string());
    overrides.push_back("HOME=" + home.string());
    overrides.push_back("QELVARN_CLIENT_CACHE_ROOT=" + (home / "client-cache").string());
    for (const auto& kv : overrides) {
      auto eq = kv.find('=');
      o.env.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    }
    o.log_file = log;
    o.drop_caller_settings = true;
    o.exit_grace = std::chrono::seconds(5);
    return o;
  }

  std::filesystem::path log_path_;
  HeadlessProcess proc_;
};

// The double with its catalog fixtures, a player "thrall", and the program
// signed in as that player against the double's address (plus `base_suffix`,
// e.g. "/" to store the address with a trailing slash).
struct SignedInProgram {
  OrchestratorDouble orch;
  TempDir home;
  std::string token;
  HeadlessProgram app;

  explicit SignedInProgram(const std::string& base_suffix = {})
      : app(home.path(), {"QELVARN_ORCHESTRATOR_URL=" + orch.base_url() + base_suffix, "QELVARN_LOG=info"}) {
    orch.seed_catalog_fixtures();
    token = orch.add_player("thrall", "lok'tar", "Thrall").token;
    // The stored session signs the program in, as after a restart.
    write_file(config_dir() / "session.json",
               nlohmann::json{{"token", token}, {"last_username", "thrall"}}.dump(2));
    signed_in = app.call("try_auto_login").ok.has_value();
    orch.clear_requests();
  }

  std::filesystem::path config_dir() const { return HeadlessProgram::config_dir_under(home.path()); }
  bool signed_in = false;
};

}  // namespace qelvarn::testing

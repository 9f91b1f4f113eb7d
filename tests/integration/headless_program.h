#pragma once
// The headless program as a child process, signed in to an orchestrator test
// double: calls go in as request lines, answers come back as raw lines so
// tests can check the exact result text (key order, compactness). Its log
// (standard error) goes to a file the test can read.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_identity.h"
#include "orchestrator/orchestrator_double.h"
#include "test_support.h"

extern char** environ;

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
  // environment overrides ("NAME=value").
  HeadlessProgram(const std::filesystem::path& home, std::vector<std::string> env_overrides) {
#ifdef QELVARN_HEADLESS_BIN
    log_path_ = home / "headless.log";
    env_overrides.push_back("XDG_CONFIG_HOME=" + (home / "xdg").string());
    env_overrides.push_back("HOME=" + home.string());
    env_overrides.push_back("QELVARN_CLIENT_CACHE_ROOT=" + (home / "client-cache").string());
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      bool replaced = kv.rfind("QELVARN_", 0) == 0;  // nothing of the caller's settings leaks in
      for (const auto& o : env_overrides)
        if (kv.substr(0, kv.find('=') + 1) == o.substr(0, o.find('=') + 1)) replaced = true;
      if (!replaced) env.push_back(kv);
    }
    for (const auto& o : env_overrides) env.push_back(o);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = QELVARN_HEADLESS_BIN;
    char* argv[] = {bin.data(), nullptr};
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
#endif
  }
  ~HeadlessProgram() {
    if (to_ >= 0) close(to_);  // end of input: the program closes
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (from_ >= 0) close(from_);
  }
  HeadlessProgram(const HeadlessProgram&) = delete;
  HeadlessProgram& operator=(const HeadlessProgram&) = delete;

  static std::filesystem::path config_dir_under(const std::filesystem::path& home) {
    return home / "xdg" / std::string(kAppIdentifier);
  }

  // Sends one call and waits for its answer line.
  Answer call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    return call_line(cmd, args.dump());
  }
  // The same with the argument object given as raw text.
  Answer call_line(const std::string& cmd, const std::string& args_text) {
    const int id = ++next_id_;
    send_line("{\"id\":" + std::to_string(id) + ",\"cmd\":" + nlohmann::json(cmd).dump() + ",\"args\":" +
              args_text + "}");
    const std::string ok_prefix = "{\"id\":" + std::to_string(id) + ",\"ok\":";
    const std::string err_prefix = "{\"id\":" + std::to_string(id) + ",\"err\":";
    Answer a;
    while (auto line = read_line(std::chrono::seconds(40))) {
      if (line->rfind(ok_prefix, 0) == 0 && line->back() == '}') {
        a.ok = line->substr(ok_prefix.size(), line->size() - ok_prefix.size() - 1);
        return a;
      }
      if (line->rfind(err_prefix, 0) == 0) {
        a.err = nlohmann::json::parse(*line)["err"].get<std::string>();
        return a;
      }
    }
    a.timed_out = true;
    return a;
  }

  // What the program has logged so far.
  std::string log_text() const { return read_file(log_path_); }

 private:
  void send_line(const std::string& s) {
    std::string line = s + "\n";
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = write(to_, p, left);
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
      pollfd pfd{from_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char tmp[65536];
      ssize_t n = read(from_, tmp, sizeof tmp);
      if (n <= 0) return std::nullopt;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int next_id_ = 0;
  std::string buf_;
  std::filesystem::path log_path_;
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

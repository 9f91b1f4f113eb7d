#pragma once
// The headless program as a child process: calls in, answers and events out
// (collected in arrival order), its log (standard error) kept in a file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.h"

extern char** environ;

namespace qelvarn::testing {

class HeadlessProcess {
 public:
  using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

  // `log_file` receives the program's standard error.
  HeadlessProcess(const std::string& program, const EnvChanges& env_changes, const std::filesystem::path& log_file)
      : log_file_(log_file) {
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
    std::string bin = program;
    std::vector<char*> argv = {bin.data(), nullptr};
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (log >= 0) dup2(log, 2);
      execve(bin.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
  }
  ~HeadlessProcess() {
    if (to_child_ >= 0) close(to_child_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (from_child_ >= 0) close(from_child_);
  }
  HeadlessProcess(const HeadlessProcess&) = delete;
  HeadlessProcess& operator=(const HeadlessProcess&) = delete;

  // Sends a call and waits for its answer ({"ok":..} or {"err":..}, the id
  // removed); events read meanwhile are kept.
  nlohmann::json call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    return answer(send(cmd, std::move(args)));
  }

  // Sends a call without waiting for it; answer(id) waits for its answer.
  // Several calls sent this way run at the same time in the program.
  int send(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    int id = ++next_id_;
    send_line(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    return id;
  }
  // The answer of call `id`, as call() gives it ({"timeout":id} after 30 s).
  // Answers of other calls read meanwhile are kept for their own answer().
  nlohmann::json answer(int id) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      if (auto it = answers_.find(id); it != answers_.end()) {
        nlohmann::json j = std::move(it->second);
        answers_.erase(it);
        return j;
      }
      auto j = read_message(end);
      if (!j) return nlohmann::json{{"timeout", id}};
      if (j->contains("id") && (*j)["id"].is_number_integer()) {
        int got = (*j)["id"];
        j->erase("id");
        answers_[got] = std::move(*j);
      }
    }
  }

  // Reads on until `pred` holds for the events seen so far (or time runs out).
  bool wait_events(const std::function<bool(const std::vector<nlohmann::json>&)>& pred,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred(events)) {
      if (!read_message(end)) return pred(events);
    }
    return true;
  }
  // Reads output lines as they come, unparsed and not kept (events and
  // answers alike), until `on_line` returns true or time runs out. For
  // benchmarks, where parsing every line would make the reader the limit.
  bool wait_lines(const std::function<bool(std::string_view)>& on_line,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::size_t pos = 0;
      for (auto nl = buf_.find('\n'); nl != std::string::npos; nl = buf_.find('\n', pos)) {
        std::string_view line(buf_.data() + pos, nl - pos);
        pos = nl + 1;
        if (on_line(line)) {
          buf_.erase(0, pos);
          return true;
        }
      }
      buf_.erase(0, pos);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{from_child_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char tmp[65536];
      ssize_t n = read(from_child_, tmp, sizeof tmp);
      if (n <= 0) return false;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }
  // Reads whatever arrives during `d`.
  void drain_for(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (read_message(end)) {
    }
  }
  // Payloads of the events of that name, in order.
  std::vector<nlohmann::json> payloads(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : events)
      if (e["event"] == name) out.push_back(e["payload"]);
    return out;
  }

  std::string log() const { return read_file(log_file_); }
  std::vector<std::string> log_lines_with(const std::string& needle) const {
    std::vector<std::string> out;
    std::string text = log();
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      std::string line = text.substr(pos, nl - pos);
      if (line.find(needle) != std::string::npos) out.push_back(line);
      pos = nl + 1;
    }
    return out;
  }

  // Sends a close request and returns the exit status (-2: did not end).
  int close_and_wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    send_line(R"({"close":true})");
    int status = 0;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -2;
  }

  std::vector<nlohmann::json> events;

 private:
  void send_line(const std::string& s) {
    std::string line = s + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
      ssize_t n = write(to_child_, rest.data(), rest.size());
      if (n <= 0) return;
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }
  // The next message; events are also appended to `events`.
  std::optional<nlohmann::json> read_message(std::chrono::steady_clock::time_point end) {
    while (true) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_object()) continue;
        if (j.contains("event")) events.push_back(j);
        return j;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd pfd{from_child_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char tmp[65536];
      ssize_t n = read(from_child_, tmp, sizeof tmp);
      if (n <= 0) return std::nullopt;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }

  std::filesystem::path log_file_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int to_child_ = -1;
  int from_child_ = -1;
  int next_id_ = 0;
  std::map<int, nlohmann::json> answers_;
  std::string buf_;
};

}  // namespace qelvarn::testing

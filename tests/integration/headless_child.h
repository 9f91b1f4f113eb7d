#pragma once
// The headless program as a child process: the one place tests start it.
// Its standard input and output are pipes to the test, its standard error
// goes to a log file (or /dev/null). This class moves bytes and lines only;
// HeadlessProcess (calls, answers, events) and HeadlessProgram (answers as
// raw text) speak the line protocol on top of it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "integration/program_form.h"

extern char** environ;

namespace qelvarn::testing {

class HeadlessChild {
 public:
  // Variables to set (a value) or unset (nullopt) in the caller's environment.
  using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;
  using Clock = std::chrono::steady_clock;

  struct Options {
    std::string program;
    EnvChanges env;
    std::filesystem::path log_file;  // standard error; empty: /dev/null
    // Leaves out every QELVARN_ variable of the caller's environment, so
    // that none of its settings leaks into the program.
    bool drop_caller_settings = false;
    // On destruction, how long the program may take to end after its input
    // closed (a close request) before it is killed.
    std::chrono::milliseconds exit_grace{0};
  };

  struct Finished {
    std::vector<std::string> lines;  // every output line left, in order
    int exit_code = -1;              // -1: killed or ended by a signal
    // How it ended, for failure messages: "exit {code}", "signal {n}", or
    // "killed after the deadline" (by this harness).
    std::string ending;
  };

  explicit HeadlessChild(Options options) : exit_grace_(options.exit_grace) {
    if (options.program.empty()) return;
    options.env = program_env(std::move(options.env));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      std::string key = kv.substr(0, kv.find('='));
      bool replaced = options.drop_caller_settings && key.rfind("QELVARN_", 0) == 0;
      for (const auto& [k, v] : options.env) replaced |= k == key;
      if (!replaced) env.push_back(std::move(kv));
    }
    for (const auto& [k, v] : options.env)
      if (v) env.push_back(k + "=" + *v);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string bin = options.program;
    char* argv[] = {bin.data(), nullptr};
    const std::string log = options.log_file.empty() ? "/dev/null" : options.log_file.string();

    // Close-on-exec pipes: the child keeps only the ends put on 0 and 1.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
  }

  ~HeadlessChild() {
    close_input();  // end of input is a close request
    if (pid_ > 0 && !reaped_ && wait_exit(exit_grace_) == -2) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (from_child_ >= 0) close(from_child_);
  }
  HeadlessChild(const HeadlessChild&) = delete;
  HeadlessChild& operator=(const HeadlessChild&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // True once the program's output has ended (it closed its standard output).
  bool output_ended() const { return eof_; }

  // Writes `text` as it is; false when the program's input is closed.
  bool write(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = to_child_ >= 0 ? ::write(to_child_, text.data(), text.size()) : -1;
      if (n <= 0) return false;
      text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool send_line(std::string_view line) { return write(std::string(line) + "\n"); }
  void close_input() {
    if (to_child_ >= 0) close(to_child_);
    to_child_ = -1;
  }

  // The next output line (without its newline), or nullopt when none came
  // by `deadline` or the output ended. An unterminated last line is returned
  // once the output ends.
  std::optional<std::string> read_line(Clock::time_point deadline) {
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      if (eof_) {
        if (buf_.empty()) return std::nullopt;
        return std::exchange(buf_, {});
      }
      if (!fill(deadline) && !eof_) return std::nullopt;
    }
  }

  // Hands each output line to `on_line`, unparsed and uncopied, until it
  // returns true (then true) or the deadline or the end of output comes.
  // For readers that must keep up with a fast stream.
  bool for_each_line(const std::function<bool(std::string_view)>& on_line, Clock::time_point deadline) {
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
      if (eof_ || !fill(deadline)) return false;
    }
  }

  // Waits up to `limit` for the program to end: its exit code, -1 when a
  // signal ended it, -2 when it is still running.
  int wait_exit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    if (reaped_) return exit_code_;
    auto end = Clock::now() + limit;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ending_ = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                    : "signal " + std::to_string(WTERMSIG(status));
        return exit_code_;
      }
      if (Clock::now() >= end) return -2;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Closes the input, reads every line left until the output ends and waits
  // for the exit; a program that has not ended by `limit` is killed.
  Finished finish(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    close_input();
    Finished f;
    auto deadline = Clock::now() + limit;
    while (auto line = read_line(deadline)) f.lines.push_back(std::move(*line));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    f.exit_code = wait_exit(std::max(left, std::chrono::milliseconds(0)));
    if (f.exit_code == -2) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      reaped_ = true;
      f.exit_code = exit_code_ = -1;
      ending_ = "killed after the deadline";
    }
    f.ending = ending_;
    return f;
  }

 private:
  // Reads what the program wrote next; false at the deadline or at the end
  // of output.
  bool fill(Clock::time_point deadline) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || from_child_ < 0) return false;
      pollfd pfd{from_child_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char tmp[65536];
      ssize_t n = read(from_child_, tmp, sizeof tmp);
      if (n <= 0) {
        eof_ = true;
        return false;
      }
      buf_.append(tmp, static_cast<size_t>(n));
      return true;
    }
  }

  std::chrono::milliseconds exit_grace_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_code_ = -1;
  std::string ending_;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buf_;
  bool eof_ = false;
};

}  // namespace qelvarn::testing

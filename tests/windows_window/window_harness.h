#pragma once
// The Windows window under Wine against the stand-in WebView2 runtime
// (tests/windows_window/standin): the program copy beside the stand-in
// loader, the X display of the window tests (Xvfb), the stand-in's channel (a TCP
// listener on 127.0.0.1 the stand-in connects to) and the program's exit.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.h"

extern char** environ;

namespace qelvarn::testing {

using nlohmann::json;
using namespace std::chrono_literals;

// The folder as Wine's programs see it (the Linux root is drive Z:).
inline std::string wine_path(const std::filesystem::path& p) {
  std::string out = "Z:" + p.string();
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// The X display of the window tests (display_fixture.sh), shared by every
// program of their Wine prefix; empty when the fixture did not run.
inline const std::string& x_display() {
  static std::string display = [] {
    std::string number = read_file(QELVARN_WINDOW_DISPLAY_FILE);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    return number.empty() ? std::string() : ":" + number;
  }();
  return display;
}

// The stand-in's channel: records in, commands out, one JSON object a line.
class StandinLink {
 public:
  StandinLink() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 1);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    reader_ = std::thread([this] { read(); });
  }
  ~StandinLink() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
    reader_.join();
    close(listener_);
    if (conn_ >= 0) close(conn_);
  }

  int port() const { return port_; }

  void send(const json& cmd) {
    std::string line = cmd.dump() + "\n";
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 30s, [&] { return conn_ >= 0; });
    if (conn_ >= 0) (void)::send(conn_, line.data(), line.size(), MSG_NOSIGNAL);
  }

  // The first record from index `from` on that `match` accepts.
  std::optional<json> wait(const std::function<bool(const json&)>& match, std::chrono::milliseconds timeout = 30s,
                           size_t from = 0) {
    std::unique_lock lock(mu_);
    std::optional<json> found;
    cv_.wait_for(lock, timeout, [&] {
      for (size_t i = from; i < records_.size(); ++i)
        if (match(records_[i])) return found = records_[i], true;
      return false;
    });
    return found;
  }
  std::optional<json> wait_ev(const std::string& ev, std::chrono::milliseconds timeout = 30s, size_t from = 0) {
    return wait([&](const json& r) { return r.value("ev", "") == ev; }, timeout, from);
  }
  // A round trip: every record the stand-in made before it has arrived.
  bool sync() {
    int n = ++pings_;
    send({{"cmd", "ping"}, {"n", n}});
    return wait([&](const json& r) { return r.value("ev", "") == "pong" && r.value("n", 0) == n; }).has_value();
  }
  std::vector<json> records() {
    std::lock_guard lock(mu_);
    return records_;
  }
  size_t count() {
    std::lock_guard lock(mu_);
    return records_.size();
  }
  std::vector<json> of(const std::string& ev, size_t from = 0) {
    std::vector<json> out;
    auto all = records();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].value("ev", "") == ev) out.push_back(all[i]);
    return out;
  }

 private:
  void read() {
    pollfd p{listener_, POLLIN, 0};
    while (!stopping_ && poll(&p, 1, 200) == 0) {
    }
    if (stopping_) return;
    int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    {
      std::lock_guard lock(mu_);
      conn_ = c;
    }
    cv_.notify_all();
    std::string buffer;
    char chunk[65536];
    for (;;) {
      ssize_t n = recv(c, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      std::vector<json> got;
      for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
        json r = json::parse(buffer.substr(0, nl), nullptr, false);
        buffer.erase(0, nl + 1);
        if (!r.is_discarded()) got.push_back(std::move(r));
      }
      std::lock_guard lock(mu_);
      for (auto& r : got) records_.push_back(std::move(r));
      cv_.notify_all();
    }
  }

  int listener_ = -1;
  int conn_ = -1;
  int port_ = 0;
  int pings_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> records_;
  std::thread reader_;
};

// qelvarn.exe of the Windows tree under Wine, beside the stand-in loader.
class WineWindow {
 public:
  // `exe`: another copy of the program (beside its own stand-in loader).
  WineWindow(const std::filesystem::path& folder, std::map<std::string, std::string> env,
             std::string exe = QELVARN_WINDOWS_TREE_DIR "/tests/standin-app/qelvarn.exe")
      : folder_(folder) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      std::string key = kv.substr(0, kv.find('='));
      if (key.rfind("QELVARN_", 0) == 0 || env.count(key)) continue;
      vars.push_back(kv);
    }
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : vars) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string sh = "/bin/sh", script = QELVARN_SOURCE_DIR "/cmake/wine-run.sh";
    std::string prefix = QELVARN_WINDOW_PREFIX;
    char* argv[] = {sh.data(), script.data(), prefix.data(), exe.data(), nullptr};
    std::string out = (folder / "stdout").string(), err = (folder / "stderr").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, sh.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~WineWindow() {
    if (pid_ > 0 && !code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The exit code, or nullopt when the program still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 30s) {
    if (code_ || pid_ <= 0) return code_;
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code_;
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  // Its standard output and error (CR LF line ends made LF).
  std::string out() const { return text("stdout"); }
  std::string err() const { return text("stderr"); }

 private:
  std::string text(const char* name) const {
    std::string s = read_file(folder_ / name);
    std::erase(s, '\r');
    return s;
  }

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::optional<int> code_;
};

}  // namespace qelvarn::testing

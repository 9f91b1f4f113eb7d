#pragma once
// A private X display (Xvfb) for window tests, the programs started on it,
// and the two ways a test touches it: X input events (xdotool, through the
// XTEST extension, so the window receives them as from a real keyboard and
// mouse) and screen captures (ImageMagick's import).
//
// Every process is started from an argument vector, in its own process
// group, and stopped (TERM, then KILL) and reaped by its owner's destructor.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qelvarn::testing::x11 {

// The current environment with `overrides` applied, as "NAME=value" texts.
inline std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (!overrides.count(name)) out.push_back(entry);
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

inline std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A started program; stopped and reaped when destroyed.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // Starts `argv` with `env`; standard output and error go to `log` (or
  // /dev/null). `keep_fd`, when given, is passed on as descriptor 3.
  void start(std::vector<std::string> argv, std::vector<std::string> env, const std::filesystem::path& log = {},
             int keep_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = log.empty() ? std::string("/dev/null") : log.string();
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    auto args = c_strings(argv);
    auto envp = c_strings(env);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    pid_ = pid;
  }

  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_status_ = status;
      pid_ = -1;
      return false;
    }
    return true;
  }

  std::optional<int> exit_status() const { return exit_status_; }
  // The child's process id, which is also its process group's (-1 when it
  // is not running).
  pid_t pid() const { return pid_; }

  // TERM to the child's process group, KILL after a grace period.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5)) {
    if (pid_ <= 0) return;
    pid_t group = pid_;
    kill(-group, SIGTERM);
    auto end = std::chrono::steady_clock::now() + grace;
    while (running() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running()) {
      kill(-group, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      exit_status_ = status;
      pid_ = -1;
    }
    // Helpers the program left in its group (web content processes).
    kill(-group, SIGKILL);
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

struct RunResult {
  int exit_code = -1;
  std::string out;
};

// Runs `argv` to its end with `env`, collecting standard output.
inline RunResult run(std::vector<std::string> argv, std::vector<std::string> env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  RunResult result;
  if (rc != 0) {
    close(fds[0]);
    return result;
  }
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

struct Rgb {
  int r, g, b;
};

// Whether two colours agree within `tolerance` on every channel.
inline bool near(Rgb a, Rgb b, int tolerance = 12) {
  auto d = [](int x, int y) { return x > y ? x - y : y - x; };
  return d(a.r, b.r) <= tolerance && d(a.g, b.g) <= tolerance && d(a.b, b.b) <= tolerance;
}

struct Capture {
  int width = 0, height = 0;
  std::string rgb;  // 3 bytes a pixel, rows top to bottom
  bool empty() const { return rgb.empty(); }
  Rgb at(int x, int y) const {
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    auto u = [&](size_t k) { return static_cast<int>(static_cast<unsigned char>(rgb[k])); };
    return {u(i), u(i + 1), u(i + 2)};
  }
};

// An Xvfb display of the given size, chosen by the server itself.
class Display {
 public:
  Display(int width, int height) : width_(width), height_(height) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    server_.start({"Xvfb", "-displayfd", "3", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                   "-nolisten", "tcp"},
                  environment_with({}), {}, fds[1]);
    close(fds[1]);
    // The server writes its display number once it accepts clients.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + number;
  }

  const std::string& name() const { return name_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // The environment for programs shown on this display.
  std::vector<std::string> env(std::map<std::string, std::string> overrides = {}) const {
    overrides["DISPLAY"] = name_;
    return environment_with(overrides);
  }

  RunResult xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return run(std::move(args), env());
  }

  // The first visible top-level window whose title is exactly `title`.
  std::optional<std::string> find_window(const std::string& title) const {
    RunResult r = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
    if (r.exit_code != 0 || r.out.empty()) return std::nullopt;
    return r.out.substr(0, r.out.find('\n'));
  }

  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };

  // Where the window `id` sits on the screen, or none when xdotool cannot say.
  std::optional<Geometry> geometry(const std::string& id) const {
    RunResult r = xdotool({"getwindowgeometry", "--shell", id});
    if (r.exit_code != 0) return std::nullopt;
    Geometry g;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") g.x = value;
      else if (key == "Y") g.y = value;
      else if (key == "WIDTH") g.width = value;
      else if (key == "HEIGHT") g.height = value;
    }
    if (g.width <= 0 || g.height <= 0) return std::nullopt;
    return g;
  }

  void move_pointer(int x, int y) const { xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}); }
  void click(int x, int y) const { xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}); }
  void type(const std::string& text) const { xdotool({"type", "--delay", "30", "--", text}); }
  void key(const std::string& name) const { xdotool({"key", name}); }

  Capture capture() const {
    RunResult r = run({"import", "-silent", "-window", "root", "-depth", "8", "rgb:-"}, env());
    Capture c;
    if (r.exit_code != 0 || r.out.size() != static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3) return c;
    c.width = width_;
    c.height = height_;
    c.rgb = std::move(r.out);
    return c;
  }

  bool save_png(const std::filesystem::path& file) const {
    std::filesystem::create_directories(file.parent_path());
    return run({"import", "-silent", "-window", "root", file.string()}, env()).exit_code == 0;
  }

  // Captures the screen until `found` returns a value or `timeout` passes.
  template <class T>
  std::optional<T> poll(const std::function<std::optional<T>(const Capture&)>& found,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      Capture c = capture();
      if (!c.empty())
        if (auto v = found(c)) return v;
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

 private:
  int width_, height_;
  Child server_;
  std::string name_;
};

}  // namespace qelvarn::testing::x11

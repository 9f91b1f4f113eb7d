// The headless shell as a process: the program's start-up, dispatcher and
// bridge behind the line protocol.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.h"

extern char** environ;

namespace qelvarn {
namespace {

using testing::TempDir;

struct HeadlessRun {
  std::vector<nlohmann::json> lines;
  int exit_code = -1;
};

// Starts the headless shell with `env` added, writes `input` (then closes
// standard input unless `keep_open`), and collects every output line until
// the process ends.
HeadlessRun run_headless(const std::string& input, const std::map<std::string, std::string>& env) {
  int in_pipe[2], out_pipe[2];
  EXPECT_EQ(pipe(in_pipe), 0);
  EXPECT_EQ(pipe(out_pipe), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (env.count(kv.substr(0, kv.find('=')))) continue;
    envs.push_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string bin = QELVARN_HEADLESS_BIN;
  char* argv[] = {bin.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(in_pipe[0]);
  close(out_pipe[1]);
  EXPECT_EQ(write(in_pipe[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in_pipe[1]);

  std::string out;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pollfd p{out_pipe[0], POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "the headless shell did not end";
      break;
    }
    if (poll(&p, 1, 200) <= 0) continue;
    ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  HeadlessRun r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    r.lines.push_back(nlohmann::json::parse(out.substr(start, end - start)));
    start = end + 1;
  }
  return r;
}

std::string call(int id, const std::string& cmd, const std::string& args = "{}") {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":)" + nlohmann::json(cmd).dump() + R"(,"args":)" + args + "}\n";
}

TEST(HeadlessShell, DispatchMatchesWholeNamesAndAnswersEveryCall) {
  TempDir tmp;
  struct Case {
    std::string cmd;
    nlohmann::json ok;   // expected result, or null when `err` is set
    std::string err;
  } cases[] = {
      {"get_default_orchestrator_url", "https://orch.qelvarn.cloud", ""},
      {"get_orchestrator_url", "http://127.0.0.1:1/base/", ""},
      {"get_user_client_root", (tmp / "clients").string(), ""},
      {"Login", nullptr, "Command Login not found"},
      {"login ", nullptr, "Command login  not found"},
      {"log_in", nullptr, "Command log_in not found"},
      {"get_orchestrator_ur", nullptr, "Command get_orchestrator_ur not found"},
      {"GET_ORCHESTRATOR_URL", nullptr, "Command GET_ORCHESTRATOR_URL not found"},
      {"abcd", nullptr, "Command abcd not found"},
      {"get_default_orchestrator_urls", nullptr, "Command get_default_orchestrator_urls not found"},
      {"", nullptr, "Command  not found"},
      {"plugin:window|maximize", nullptr, "Command plugin:window|maximize not allowed by ACL"},
      {"plugin:shell|execute", nullptr, "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:window|minimize", nullptr, ""},
  };
  std::string input;
  for (size_t i = 0; i < std::size(cases); ++i) input += call(static_cast<int>(i + 1), cases[i].cmd);
  HeadlessRun r = run_headless(input, {{"XDG_CONFIG_HOME", (tmp / "config").string()},
                               {"QELVARN_ORCHESTRATOR_URL", "http://127.0.0.1:1/base/"},
                               {"QELVARN_CLIENT_CACHE_ROOT", (tmp / "clients").string()}});
  EXPECT_EQ(r.exit_code, 0);
  std::map<int, nlohmann::json> answers;
  for (const auto& l : r.lines)
    if (l.contains("id")) answers[l["id"].get<int>()] = l;
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& a = answers[static_cast<int>(i + 1)];
    const auto& c = cases[i];
    if (!c.err.empty()) {
      EXPECT_EQ(a.value("err", ""), c.err) << c.cmd;
      EXPECT_FALSE(a.contains("ok")) << c.cmd;
    } else {
      ASSERT_TRUE(a.contains("ok")) << c.cmd << ": " << a.dump();
      EXPECT_EQ(a["ok"], c.ok) << c.cmd;
    }
  }
  // No config file was written: the address came from the environment.
  EXPECT_FALSE(std::filesystem::exists(tmp / "config" / "com.qelvarn.client" / "config.json"));
}

TEST(HeadlessShell, ClientCacheRootIsBesideTheProgram) {
  TempDir tmp;
  HeadlessRun r = run_headless(call(1, "get_client_cache_root"), {{"XDG_CONFIG_HOME", (tmp / "config").string()},
                                                          {"QELVARN_CLIENT_CACHE_ROOT", (tmp / "x").string()}});
  ASSERT_EQ(r.lines.size(), 1u);
  std::filesystem::path bin = QELVARN_HEADLESS_BIN;
  EXPECT_EQ(r.lines[0]["ok"], (std::filesystem::canonical(bin).parent_path() / "client-cache").string());
}

TEST(HeadlessShell, CloseRequestAndEndOfInputEndTheProcessWithZero) {
  TempDir tmp;
  for (std::string input : {std::string("{\"close\":true}\n"), std::string(),
                            call(1, "plugin:window|close", R"({"label":"main"})")}) {
    HeadlessRun r = run_headless(input, {{"XDG_CONFIG_HOME", (tmp / "config").string()}});
    EXPECT_EQ(r.exit_code, 0) << input;
  }
}

TEST(HeadlessShell, MalformedLinesAreSkipped) {
  TempDir tmp;
  HeadlessRun r = run_headless("not json\n[1]\n{\"id\":\"x\",\"cmd\":\"get_default_orchestrator_url\"}\n" +
                           call(4, "get_default_orchestrator_url"),
                       {{"XDG_CONFIG_HOME", (tmp / "config").string()}});
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0]["id"], 4);
}

}  // namespace
}  // namespace qelvarn

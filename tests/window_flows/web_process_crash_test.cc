// The web process that draws the page ends (killed, as a crash would end
// it): the window reloads the page, which comes back to the sign-in form. A
// page whose process keeps dying is reloaded a few times only, then left.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orchestrator/orchestrator_double.h"
#include "window_flows/page_flow.h"

namespace qelvarn::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The WebKit web processes in process group `group` (the program's).
std::vector<pid_t> web_processes(pid_t group) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_whole(e.path() / "stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) continue;
    // The kernel keeps 15 characters of the name.
    if (stat.substr(open + 1, close - open - 1) != "WebKitWebProces") continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != "Z") out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

size_t count_lines(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(WebProcessCrash, ThePageIsReloadedAndShowsTheSignInFormAgain) {
  const fs::path artifacts = fs::path(QELVARN_WINDOW_ARTIFACTS) / "web_process_crash";
  fs::remove_all(artifacts);
  OrchestratorDouble orchestrator;
  TempDir home;
  x11::Display display(1600, 1000);
  auto env = program_env(orchestrator.base_url(), home.path());
  env["QELVARN_PROBE_DOCUMENT_START"] = (fs::path(QELVARN_PAGE_FLOWS_DIR) / "web_process_crash_document.js").string();

  pid_t group = -1;
  std::vector<pid_t> killed;
  std::vector<int> documents;
  std::vector<pid_t> after;  // the web processes once the second document started
  auto result = run_page_flow(
      display, env, fs::path(QELVARN_PAGE_FLOWS_DIR) / "web_process_crash_flow.js", artifacts,
      [&](const std::string& kind, const nlohmann::json& value) {
        if (kind == "document") {
          documents.push_back(value.get<int>());
          if (documents.size() == 2) after = web_processes(group);
        }
        if (kind != "ready") return;
        killed = web_processes(group);
        ASSERT_EQ(killed.size(), 1u) << "one web process draws the page";
        ASSERT_EQ(kill(killed[0], SIGKILL), 0);
      },
      120s, [&](pid_t pid) { group = pid; });
  ASSERT_TRUE(result.done) << result.error;
  EXPECT_EQ(documents, (std::vector<int>{1, 2}));
  ASSERT_EQ(killed.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], killed[0]) << "a new web process draws the reloaded page";
  const std::string log = read_whole(artifacts / "program.log");
  EXPECT_EQ(count_lines(log, "the page's web process ended; reloading the page"), 1u) << log;
  const auto line = log.find("the page's web process ended; reloading the page");
  ASSERT_NE(line, std::string::npos);
  EXPECT_NE(log.substr(line, log.find('\n', line) - line).find("crashed"), std::string::npos) << log;
}

TEST(WebProcessCrash, APageWhoseProcessKeepsDyingIsReloadedAFewTimesThenLeft) {
  const fs::path artifacts = fs::path(QELVARN_WINDOW_ARTIFACTS) / "web_process_crash_loop";
  fs::remove_all(artifacts);
  fs::create_directories(artifacts);
  OrchestratorDouble orchestrator;
  TempDir home;
  x11::Display display(1600, 1000);
  const fs::path log = artifacts / "program.log";
  x11::Child program;
  auto env = program_env(orchestrator.base_url(), home.path());
  env["QELVARN_PROBE_DOCUMENT_START"] = (fs::path(QELVARN_PAGE_FLOWS_DIR) / "web_process_crash_document.js").string();
  program.start({QELVARN_WINDOW_PROBE_BIN, (fs::path(QELVARN_PAGE_FLOWS_DIR) / "web_process_crash_flow.js").string()},
                display.env(env), log);

  // Every web process is ended once a document has started in it (and a
  // second has passed), until none has come for a while (the window gave up)
  // or far more than a few have come. Not sooner: WebKit ends the whole
  // program when its web process dies before it has reported its process
  // id, which on a loaded machine can take longer than any fixed wait.
  std::map<pid_t, std::chrono::steady_clock::time_point> seen;
  std::set<pid_t> killed;
  auto quiet_since = std::chrono::steady_clock::now();
  const auto end = quiet_since + 90s;
  while (std::chrono::steady_clock::now() < end && killed.size() < 20) {
    ASSERT_TRUE(program.running()) << read_whole(log);
    const auto now = std::chrono::steady_clock::now();
    bool any = false;
    for (pid_t pid : web_processes(program.pid())) {
      any = true;
      auto [at, fresh] = seen.emplace(pid, now);
      const bool document_started = count_lines(read_whole(log), "\"k\":\"document\"") > killed.size();
      if (!fresh && document_started && now - at->second > 1s && killed.insert(pid).second) kill(pid, SIGKILL);
    }
    if (any) quiet_since = now;
    if (!killed.empty() && now - quiet_since > 10s) break;
    std::this_thread::sleep_for(20ms);
  }
  display.save_png(artifacts / "left.png");
  const std::string text = read_whole(log);
  // The first process and one for each of the three reloads.
  EXPECT_EQ(killed.size(), 4u) << text;
  EXPECT_EQ(count_lines(text, "the page's web process ended; reloading the page"), 3u) << text;
  EXPECT_EQ(count_lines(text, "the page's web process ended again; the page is left as it is"), 1u) << text;
  EXPECT_TRUE(program.running()) << "the program itself goes on";
}

}  // namespace
}  // namespace qelvarn::testing

#pragma once
// A page flow in the real window: the program's own start-up and GTK shell
// (the window probe) on a private X display, against the orchestrator test
// double, with a scenario script that drives the page by its texts and
// reports each step. The harness keeps a screen capture of every step the
// scenario names, and hands other reports to the test as they arrive.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/x_session.h"
#include "test_support.h"

namespace qelvarn::testing {

struct PageFlowResult {
  bool done = false;
  std::string error;  // the scenario's own error, or why the harness stopped
  std::vector<std::string> shots;
};

// The program's environment for a window flow: the orchestrator at `base_url`
// and every folder of its own under `home`.
inline std::map<std::string, std::string> program_env(const std::string& base_url,
                                                      const std::filesystem::path& home) {
  return {{"QELVARN_ORCHESTRATOR_URL", base_url},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"QELVARN_CLIENT_CACHE_ROOT", (home / "clients").string()},
          {"QELVARN_UPDATE_ENDPOINT", base_url + "/latest.json"}};
}

inline std::string read_whole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs `flow_file` (a script defining `async function flow()`) in the window
// probe with `env`; `on_report(kind, value)` sees every report but "shot",
// "pointer", "done" and "error". A "pointer" report ({x, y} in the page's CSS
// pixels and the page's width `vw`) moves the X pointer there. `on_started`
// (optional) gets the program's process id, which is also the process group
// of the web processes it starts.
inline PageFlowResult run_page_flow(x11::Display& display, const std::map<std::string, std::string>& env,
                                    const std::filesystem::path& flow_file, const std::filesystem::path& artifacts,
                                    const std::function<void(const std::string&, const nlohmann::json&)>& on_report,
                                    std::chrono::seconds limit = std::chrono::seconds(180),
                                    const std::function<void(pid_t)>& on_started = {}) {
  namespace fs = std::filesystem;
  PageFlowResult result;
  fs::create_directories(artifacts);
  const fs::path script = artifacts / "flow.js";
  {
    std::ofstream out(script, std::ios::binary);
    out << read_whole(flow_file) << "\n" << read_whole(fs::path(QELVARN_PAGE_DRIVER_JS));
  }
  const fs::path log = artifacts / "program.log";
  fs::remove(log);
  x11::Child program;
  program.start({QELVARN_WINDOW_PROBE_BIN, script.string()}, display.env(env), log);
  if (on_started) on_started(program.pid());

  std::optional<std::string> window;
  std::size_t read_upto = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = read_whole(log);
    std::size_t eol;
    while ((eol = text.find('\n', read_upto)) != std::string::npos) {
      const std::string line = text.substr(read_upto, eol - read_upto);
      read_upto = eol + 1;
      if (line.rfind("PROBE ", 0) != 0) continue;
      nlohmann::json report = nlohmann::json::parse(line.substr(6), nullptr, false);
      if (!report.is_object()) continue;
      const std::string kind = report.value("k", "");
      if (kind == "shot") {
        const std::string name = report["v"].get<std::string>();
        display.save_png(artifacts / (name + ".png"));
        result.shots.push_back(name);
      } else if (kind == "pointer") {
        // The page is zoomed: its CSS pixels are the window's width over `vw`.
        if (!window) window = display.find_window("Qelvarn");
        const auto g = window ? display.geometry(*window) : std::nullopt;
        const nlohmann::json& at = report["v"];
        if (!g || !at.value("vw", 0.0)) {
          result.error = "no window to point at";
          return result;
        }
        const double scale = g->width / at["vw"].get<double>();
        display.move_pointer(g->x + static_cast<int>(at["x"].get<double>() * scale + 0.5),
                             g->y + static_cast<int>(at["y"].get<double>() * scale + 0.5));
      } else if (kind == "done") {
        result.done = true;
        return result;
      } else if (kind == "error") {
        display.save_png(artifacts / "failed.png");
        result.error = report["v"].dump();
        return result;
      } else {
        on_report(kind, report["v"]);
      }
    }
    if (!program.running()) {
      result.error = "the program ended; see " + log.string();
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  display.save_png(artifacts / "failed.png");
  result.error = "the flow did not finish in time; see " + log.string();
  return result;
}

// Resident memory, in KiB, of every process of process group `group` (the
// program and the web processes it started).
inline long group_rss_kib(pid_t group) {
  long total = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Field 5 of stat is the process group; the name (field 2) may hold spaces.
    const std::string stat = read_whole(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp != group) continue;
    const std::string status = read_whole(e.path() / "status");
    auto pos = status.find("VmRSS:");
    if (pos != std::string::npos) total += std::stol(status.substr(pos + 6));
  }
  return total;
}

}  // namespace qelvarn::testing

#pragma once
// The headless program as a child process (see headless_child.h), spoken to
// in its line protocol: calls in, answers and events out (events collected
// in arrival order), its log (standard error) kept in a file.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "headless_child.h"
#include "test_support.h"

namespace qelvarn::testing {

class HeadlessProcess {
 public:
  using EnvChanges = HeadlessChild::EnvChanges;

  // `log_file` receives the program's standard error.
  HeadlessProcess(const std::string& program, const EnvChanges& env_changes, const std::filesystem::path& log_file)
      : HeadlessProcess(HeadlessChild::Options{program, env_changes, log_file}) {}
  explicit HeadlessProcess(HeadlessChild::Options options) : log_file_(options.log_file), child_(std::move(options)) {}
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
    return send_raw(cmd, args.dump());
  }
  // The same with the argument object given as raw text, sent unchanged.
  int send_raw(const std::string& cmd, const std::string& args_text) {
    int id = ++next_id_;
    child_.send_line("{\"id\":" + std::to_string(id) + ",\"cmd\":" + nlohmann::json(cmd).dump() + ",\"args\":" +
                     args_text + "}");
    return id;
  }
  // The answer of call `id`, as call() gives it ({"timeout":id} after
  // `limit`). Answers of other calls read meanwhile are kept for their own
  // answer().
  nlohmann::json answer(int id, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto raw = raw_answer(id, limit);
    if (!raw) return nlohmann::json{{"timeout", id}};
    auto j = nlohmann::json::parse(*raw);
    j.erase("id");
    return j;
  }
  // The answer line of call `id` exactly as the program wrote it, or nullopt
  // after `limit`.
  std::optional<std::string> raw_answer(int id, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto end = HeadlessChild::Clock::now() + limit;
    for (;;) {
      if (auto it = answers_.find(id); it != answers_.end()) {
        std::string line = std::move(it->second);
        answers_.erase(it);
        return line;
      }
      if (!read_message(end)) return std::nullopt;
    }
  }

  pid_t pid() const { return child_.pid(); }

  // Reads on until `pred` holds for the events seen so far (or time runs out).
  bool wait_events(const std::function<bool(const std::vector<nlohmann::json>&)>& pred,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = HeadlessChild::Clock::now() + limit;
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
    return child_.for_each_line(on_line, HeadlessChild::Clock::now() + limit);
  }
  // Reads whatever arrives during `d`.
  void drain_for(std::chrono::milliseconds d) {
    auto end = HeadlessChild::Clock::now() + d;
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
    child_.send_line(R"({"close":true})");
    return child_.wait_exit(limit);
  }

  std::vector<nlohmann::json> events;

 private:
  // Reads the next message: events are appended to `events`, answers kept
  // for answer(). False when nothing came by `end` or the output ended.
  bool read_message(HeadlessChild::Clock::time_point end) {
    auto line = child_.read_line(end);
    if (!line) return false;
    auto j = nlohmann::json::parse(*line, nullptr, false);
    if (!j.is_object()) return true;
    if (j.contains("event")) events.push_back(std::move(j));
    else if (j.contains("id") && j["id"].is_number_integer()) answers_[j["id"].get<int>()] = std::move(*line);
    return true;
  }

  std::filesystem::path log_file_;
  HeadlessChild child_;
  int next_id_ = 0;
  std::map<int, std::string> answers_;  // answer lines not yet asked for, by id
};

}  // namespace qelvarn::testing

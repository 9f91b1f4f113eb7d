#pragma once
// The command layer's contract: every IPC command is a row of the
// CommandTable, either inline (answered on the IPC thread) or a task (run on
// the runtime). A command answers once, with compact JSON or a rejection text.
//
// Each command module exposes `void register_<module>_commands(CommandTable&)`
// and lib.cc calls them all when it builds the dispatcher.
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/events.h"
#include "base/result.h"
#include "runtime/runtime.h"

namespace qelvarn {

struct AppState;

// ok: the result as compact JSON text; error: the rejection text.
using Reply = Result<std::string, std::string>;

// One IPC call as a command body sees it.
class Call {
 public:
  Call(std::string name, std::shared_ptr<const nlohmann::json> args, bool bytes_payload,
       std::shared_ptr<AppState> state, std::shared_ptr<EventSink> events)
      : name_(std::move(name)), args_(std::move(args)), bytes_payload_(bytes_payload),
        state_(std::move(state)), events_(std::move(events)) {}

  const std::string& name() const { return name_; }
  // The raw value under `key`, or null when absent. Argument readers live in
  // command_args.h (they decode with the JSON reader's IPC-argument route).
  const nlohmann::json* raw_arg(std::string_view key) const;
  bool bytes_payload() const { return bytes_payload_; }
  const std::shared_ptr<AppState>& state() const { return state_; }
  EventSink& events() const { return *events_; }
  std::shared_ptr<EventSink> events_ptr() const { return events_; }

 private:
  std::string name_;
  std::shared_ptr<const nlohmann::json> args_;
  bool bytes_payload_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<EventSink> events_;
};

class CommandTable {
 public:
  using InlineFn = std::function<Reply(const Call&)>;
  using TaskFn = std::function<rt::Task<Reply>(Call)>;
  struct Entry {
    InlineFn inline_fn;  // set for inline commands
    TaskFn task_fn;      // set for task commands
  };

  // A name may be added once: adding it again throws std::logic_error (the
  // table is built at start-up, where that is fatal).
  void add_inline(std::string name, InlineFn fn) { add(std::move(name), Entry{std::move(fn), {}}); }
  void add_task(std::string name, TaskFn fn) { add(std::move(name), Entry{{}, std::move(fn)}); }
  // Exact, case-sensitive match of the whole name.
  const Entry* find(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
  }
  size_t size() const { return entries_.size(); }
  // Every name, in byte order.
  std::vector<std::string> names() const;

 private:
  void add(std::string name, Entry entry);
  std::map<std::string, Entry, std::less<>> entries_;
};

// The reply of a command (or plugin task) that ended by an exception instead
// of answering: the failure is logged once at ERROR as a command failure and
// the page gets "command {name} failed: {what}" ("unknown exception" when
// the exception is not a std::exception). Call it inside a catch handler or
// with the caught exception.
Reply reply_for_exception(std::string_view name, std::exception_ptr error);

// One IPC call as the shell hands it to dispatch_command: the name, the
// argument object and the one-shot response channel. `respond` may be called
// from any thread and is called exactly once by whoever takes the call.
struct Invocation {
  std::string name;
  std::shared_ptr<const nlohmann::json> args;
  bool bytes_payload = false;
  std::function<void(Reply)> respond;
};

inline const nlohmann::json* Call::raw_arg(std::string_view key) const {
  if (!args_ || !args_->is_object()) return nullptr;
  auto it = args_->find(std::string(key));
  return it == args_->end() ? nullptr : &*it;
}

}  // namespace qelvarn

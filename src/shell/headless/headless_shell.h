#pragma once
// The headless shell: the same start-up as the window, with one JSON object
// per line on standard input and standard output instead of a page.
//
//   in:  {"id":7,"cmd":"login","args":{...}}
//   out: {"id":7,"ok":<result JSON>}  or  {"id":7,"err":"<error text>"}
//   out: {"event":"room:event","payload":<JSON>}   for every emitted event
//   out: {"channel":<n>,"payload":<JSON>}          for channel messages
//   in:  {"close":true}   a close request of the window; end of input too
//
// A line that is a call (an `id` and a `cmd`) is a call whatever other keys
// it carries; only a line that is no call is looked at for "close". A line
// the reader refuses (nested deeper than its budget, malformed) is answered
// with the reader's error text when its `id` can be found, otherwise ignored
// with a WARN.
//
// Calls are taken on the main thread, as the window shell takes them, and go
// through the same bridge (permission check, plugin commands, dispatcher).
// Log lines go to standard error.
//
// Output lines wait in one queue for the writer thread, which writes
// everything queued with one write. The queue has a budget (kOutputBudget
// bytes, counted until written): lines are never refused or dropped, but the
// event sink reports no room while the budget is spent, so the room event
// stream stops reading its socket until standard output has taken them.
// Download progress is kept as a state while it waits: only its newest line
// stays in the queue.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/queue_budget.h"
#include "shell/shell_base.h"

namespace qelvarn {

class HeadlessShell final : public ShellBase {
 public:
  HeadlessShell(GeneratedContext context, ShellDescription desc);

  Status<std::string> allow_asset_directory(const std::filesystem::path& dir) override;
  WebviewWindow* webview_window(std::string_view label) override;
  void dispatch(std::function<void()> fn) override;
  void request_exit(int code) override;
  bool standard_input_is_commands() const override { return true; }
  [[noreturn]] void run() override;

  void evaluate_script(std::string script, std::function<void()> done) override;
  Reply window_op(std::string_view op, const nlohmann::json& args) override;
  // Channel messages become {"channel":<n>,"payload":<JSON>} lines.
  bool send_channel(uint64_t channel, const std::string& message_json) override;

  static constexpr std::size_t kOutputBudget = 1024 * 1024;

  // Queues one line for standard output (any thread); the shell's writer
  // thread writes the lines in the order they were queued. A line with a
  // `state_key` is a state (EventSink::emit_state): it replaces the line of
  // the same key still waiting, and joins the end of the queue. Bytes that
  // are not UTF-8 go out as U+FFFD.
  void write_line(std::string line, std::string state_key = {});
  // Flow control of the output queue (any thread); see EventSink.
  bool output_has_room();
  void when_output_room(std::function<void()> ready);

 private:
  void handle_line(const std::string& line);
  void write_answer(uint64_t id, const Reply& reply);
  void request_close();
  void writer_loop();

  std::mutex out_mu_;
  std::condition_variable out_cv_;      // the writer waits for lines
  std::condition_variable flushed_cv_;  // the exit waits for the writer
  struct PendingLine {
    std::string text;       // with its line end
    std::string state_key;  // empty: an ordinary line
  };
  std::vector<PendingLine> out_pending_;  // not yet taken by the writer
  bool writer_waiting_ = false;
  bool out_busy_ = false;
  QueueBudget out_budget_{kOutputBudget};  // bytes queued or being written
  std::mutex q_mu_;
  std::condition_variable q_cv_;
  std::deque<std::function<void()>> queue_;
  bool exiting_ = false;
  int exit_code_ = 0;
};

}  // namespace qelvarn

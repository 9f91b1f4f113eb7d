/*
 * Runs the program with no window: calls arrive as JSON lines on standard input, a reader thread
 * parses them, and dispatch() hands them to the main loop in run(), which routes them through the
 * bridge and answers with write_line(). Every output line (answers, events, channel messages)
 * waits in out_pending_ under out_mu_. The detached writer thread takes the whole queue at once
 * and writes it as one batch. out_budget_ counts the queued bytes until they are written, and the
 * callbacks it hands back always run outside the lock. request_exit() stops the main loop, which
 * then waits on flushed_cv_ until the writer has emptied the queue before the process ends.
 */
#include "shell/headless/headless_shell.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <thread>

#include "base/utf8.h"
#include "json/json.h"
#include "log/log.h"
#include "platform/own_process.h"

namespace qelvarn {
namespace {

constexpr std::string_view kHeadlessShellLog = "qelvarn_lib::headless";

// `text` as a JSON string, bad bytes as U+FFFD.
std::string json_text(std::string_view text) { return nlohmann::json(display_text(text)).dump(); }

class LineEvents : public EventSink {
 public:
  explicit LineEvents(HeadlessShell& shell) : shell_(shell) {}
  void emit(std::string_view event, std::string payload_json) override {
    shell_.write_line(line(event, payload_json));
  }
  void emit_state(std::string_view event, std::string_view key, std::string payload_json) override {
    std::string state_key(event);
    // The NUL byte keeps event and key apart in the joined key, so event "a" with key "bc" differs
    // from event "ab" with key "c".
    state_key += '\0';
    state_key += key;
    shell_.write_line(line(event, payload_json), std::move(state_key));
  }
  bool has_room() const override { return shell_.output_has_room(); }
  void when_room(std::function<void()> ready) override { shell_.when_output_room(std::move(ready)); }

 private:
  static std::string line(std::string_view event, std::string_view payload_json) {
    return "{\"event\":" + json_text(event) + ",\"payload\":" + std::string(payload_json) + "}";
  }
  HeadlessShell& shell_;
};

}  // namespace

HeadlessShell::HeadlessShell(GeneratedContext context, ShellDescription desc)
    : ShellBase(std::move(context), std::move(desc), Events::own) {
  events_ = std::make_shared<LineEvents>(*this);
  std::thread([this] { writer_loop(); }).detach();  // lives until the process exits
}

// No web view: nothing serves the asset scheme.
Status<std::string> HeadlessShell::allow_asset_directory(const std::filesystem::path&) { return Unit{}; }

WebviewWindow* HeadlessShell::webview_window(std::string_view) { return nullptr; }

void HeadlessShell::dispatch(std::function<void()> fn) {
  std::lock_guard lock(q_mu_);
  // The main loop in run() takes these in order; once exiting_ is set, anything still queued never
  // runs.
  queue_.push_back(std::move(fn));
  q_cv_.notify_one();
}

void HeadlessShell::request_exit(int code) {
  std::lock_guard lock(q_mu_);
  // Only the first exit request sets the code; later requests only wake the loop.
  if (!exiting_) {
    exiting_ = true;
    exit_code_ = code;
  }
  q_cv_.notify_one();
}

void HeadlessShell::evaluate_script(std::string, std::function<void()> done) {
  if (done) done();  // no page: nothing will ever run it
}

Reply HeadlessShell::window_op(std::string_view op, const nlohmann::json&) {
  // Every other op is accepted and answered with JSON null; "close" becomes a close request on the
  // main thread, not an exit.
  if (op == "close") request_close();
  return std::string("null");
}

bool HeadlessShell::send_channel(uint64_t channel, const std::string& message_json) {
  write_line("{\"channel\":" + std::to_string(channel) + ",\"payload\":" + message_json + "}");
  return true;
}

void HeadlessShell::write_line(std::string line, std::string state_key) {
  // Bad bytes are replaced so that every line written is valid UTF-8.
  if (!valid_utf8(line)) line = display_text(line);
  line += '\n';
  std::vector<QueueBudget::Ready> ready;
  {
    std::lock_guard lock(out_mu_);
    // A state line replaces the waiting line of the same key, and the new line goes to the end;
    // three progress lines queued before the writer wakes leave one line in the queue.
    if (!state_key.empty()) {
      auto old = std::find_if(out_pending_.begin(), out_pending_.end(),
                              [&](const PendingLine& p) { return p.state_key == state_key; });
      if (old != out_pending_.end()) {
        // The callbacks freed by this removal run only after the lock is released, because a
        // callback may queue more lines, which takes out_mu_ again.
        ready = out_budget_.remove(old->text.size());
        out_pending_.erase(old);
      }
    }
    out_budget_.add(line.size());
    out_pending_.push_back(PendingLine{std::move(line), std::move(state_key)});
    // Notifying only a waiting writer is enough: a writer in the middle of a batch checks
    // out_pending_ again before it waits.
    if (writer_waiting_) out_cv_.notify_one();
  }
  for (auto& r : ready) r();
}

bool HeadlessShell::output_has_room() {
  std::lock_guard lock(out_mu_);
  return out_budget_.has_room();
}

void HeadlessShell::when_output_room(std::function<void()> ready) {
  {
    std::lock_guard lock(out_mu_);
    // A callback handed back by when_room is run here, outside the lock.
    ready = out_budget_.when_room(std::move(ready));
  }
  if (ready) ready();
}

// Lines queued while a write is under way go out together in the next one:
// a busy stream costs one pipe write per batch, not per line, in order.
void HeadlessShell::writer_loop() {
  std::string batch;
  std::vector<PendingLine> taken;
  std::unique_lock lock(out_mu_);
  for (;;) {
    writer_waiting_ = true;
    out_cv_.wait(lock, [this] { return !out_pending_.empty(); });
    writer_waiting_ = false;
    // The swap takes every waiting line at once and leaves the cleared vector for new lines;
    // out_busy_ tells run() that a batch has left the queue but is not written yet.
    taken.swap(out_pending_);
    out_busy_ = true;
    lock.unlock();
    for (auto& l : taken) batch += l.text;
    taken.clear();
    // Standard output gone: the batch is dropped.
    (void)platform::write_standard_output(batch);
    const std::size_t written = batch.size();
    batch.clear();
    lock.lock();
    out_busy_ = false;
    std::vector<QueueBudget::Ready> ready = out_budget_.remove(written);
    // Wakes run() if it is waiting to exit; it goes on only once the queue is empty and no batch
    // is in flight.
    flushed_cv_.notify_all();
    if (!ready.empty()) {
      lock.unlock();
      for (auto& r : ready) r();
      lock.lock();
    }
  }
}

void HeadlessShell::request_close() {
  dispatch([this] {
    // The close request goes to the description's window event handler as the main window's close,
    // with a callback that does nothing.
    desc_.on_window_event(*this, "main", WindowEvent(CloseRequested{[] {}}));
  });
}

void HeadlessShell::write_answer(uint64_t id, const Reply& reply) {
  const std::string head = "{\"id\":" + std::to_string(id);
  std::string line;
  try {
    // For id 7 this gives {"id":7,"ok":<value>} or {"id":7,"err":"<text>"}; the ok value is put in
    // as JSON text just as it stands.
    line = reply.ok() ? head + ",\"ok\":" + reply.value() + "}" : head + ",\"err\":" + json_text(reply.error()) + "}";
  } catch (const std::exception& e) {
    // Answered all the same: the caller must not wait for ever.
    log::error(kHeadlessShellLog, "an answer could not be built", {{"error", log::quoted(e.what())}});
    line = head + ",\"err\":\"the answer could not be built\"}";
  }
  write_line(std::move(line));
}

void HeadlessShell::handle_line(const std::string& line) {
  // A line of only spaces, tabs or carriage returns is skipped with no answer and no warning.
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  // A call is a call whatever other keys it carries; only a line that is no
  // call can be a close request.
  auto msg = bridge::parse_message(line);
  if (!msg) {
    const bridge::BadMessage& bad = msg.error();
    // An answer_id of 0 means no id could be read, so such a line cannot be answered.
    if (bad.answer_id != 0) {
      log::warn(kHeadlessShellLog, "refusing unreadable line", {{"error", log::quoted(bad.reason)}});
      write_answer(bad.answer_id, Err(bad.answer));
      return;
    }
    if (auto v = json::parse_free(line); v && v->is_object() && v->contains("close")) {
      // Only "close": true asks for a close; any other value under "close" is ignored without a
      // warning.
      if ((*v)["close"] == true) request_close();
      return;
    }
    log::warn(kHeadlessShellLog, "ignoring malformed line", {{"error", log::quoted(bad.reason)}});
    return;
  }
  uint64_t id = msg->id;
  // The message sits in a shared_ptr so that the lambda can be copied, as std::function needs,
  // while the message is still moved into route on the main thread.
  auto route = [this, id, m = std::make_shared<bridge::Message>(std::move(msg).value())]() mutable {
    // Every headless call counts as coming from the window labelled "main".
    bridge_->route(std::move(*m), bridge::Caller{"main", true}, [this, id](Reply reply) { write_answer(id, reply); });
  };
  dispatch(std::move(route));
}

void HeadlessShell::run() {
  // A failing setup hook ends the program through fatal before any input is read.
  if (auto r = desc_.setup(*this); !r) fatal("error encountered during setup hook: " + r.error());

  std::thread([this] {
    std::string line;
    while (std::getline(std::cin, line)) handle_line(line);
    // End of input counts as the window's close request, not as an exit.
    request_close();  // end of input
  }).detach();

  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(q_mu_);
      q_cv_.wait(lock, [this] { return exiting_ || !queue_.empty(); });
      // Exit wins over queued work: functions still queued when exiting_ is seen are dropped.
      if (exiting_) break;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside q_mu_, so the function can itself call dispatch or request_exit.
    fn();
  }
  int code;
  {
    std::lock_guard lock(q_mu_);
    code = exit_code_;
  }
  // Everything queued is written before the exit.
  std::unique_lock lock(out_mu_);
  // The exit waits until the writer has taken every line and finished writing its batch.
  flushed_cv_.wait(lock, [this] { return out_pending_.empty() && !out_busy_; });
  std::fflush(stdout);
  platform::exit_immediately(code);
}

}  // namespace qelvarn

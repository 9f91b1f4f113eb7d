#pragma once
// The IPC bridge between the page and the native side, written once for every
// shell. A backend (the GTK window, the headless line protocol) supplies only
// "evaluate this script in the page" and the window operations; everything
// else (message parsing, the permission check, plugin routing, event
// listeners, answers) lives here.
//
// ---------------------------------------------------------------------------
// Page-side contract (what ui/src/lib/ipc.ts implements)
// ---------------------------------------------------------------------------
// The page is served from `qelvarn://localhost/` (start page
// `qelvarn://localhost/index.html`). Only the main frame of that origin may
// talk to the native side; any other frame or origin is ignored.
//
// 1. Before posting its first call, the page defines
//
//      window.__QELVARN__ = {
//        resolve(id, ok, value) { ... },   // settles call `id`
//        event(handler, record) { ... },   // delivers one event to a listener
//        channel(channel, message) { ... } // one message of a channel argument
//      };
//
//    `value`, `record` and `message` arrive as plain JavaScript values (the
//    native side writes JSON literals into the script), never as JSON text.
//
// 2. A call is one message, the JSON text of {"id":<n>,"cmd":<name>,"args":<object>}:
//
//      window.webkit.messageHandlers.qelvarn.postMessage(
//          JSON.stringify({ id, cmd, args }));
//
//    `id` is a positive integer chosen by the page, unique among its pending
//    calls; `args` is an object ({} for a command without arguments). A
//    message whose `id` is 0 is fire-and-forget: it runs but is never
//    answered. Posting the object itself instead of its JSON text also works.
//
// 3. The native side answers each call exactly once, from the page's main
//    thread:
//
//      window.__QELVARN__.resolve(id, true, <result value>)   // fulfilled
//      window.__QELVARN__.resolve(id, false, <error value>)   // rejected
//
//    The error value of every rejection is a string: the command's error
//    text, "Command <cmd> not found" for an unknown name, "Command <cmd> not
//    allowed by ACL" for a shell command the permission set does not grant,
//    or "invalid args `<key>` for command `<cmd>`: <detail>".
//
// 4. Events. To listen, the page keeps a callback under a number of its own
//    choosing (`handler`) and calls
//
//      invoke("plugin:event|listen",
//             { event: "room:event", target: { kind: "Any" }, handler })
//
//    which resolves with the listener's number `eventId` (chosen by the native
//    side). Each emitted event then reaches the page as
//
//      window.__QELVARN__.event(handler, { event, id: eventId, payload })
//
//    once per registered listener of that event name, in the order the
//    events were emitted. Several calls may come in one script evaluation
//    (events emitted while the page was busy); each runs on its own, and an
//    answer (3.) is always the last call of its evaluation. To stop:
//
//      invoke("plugin:event|unlisten", { event: "room:event", eventId })
//
//    (resolves with null; an unknown eventId is not an error).
//    A new document starts with no listeners: when the page is reloaded, the
//    listeners of the old document are gone, its unanswered calls are never
//    answered and its channels get no more messages, so the new document may
//    number its calls and callbacks from 1 again.
//    "plugin:event|emit" ({event, payload}) and "plugin:event|emit_to"
//    ({target, event, payload}) deliver the same way to every listener.
//
// 5. Channels: a command argument that streams messages back (the updater's
//    download progress) is sent as a number the page chose, under the key the
//    command names (the updater uses `onEvent`); each message arrives as
//    window.__QELVARN__.channel(<that number>, <message value>).
//
// 6. Window operations of the page's own window, label "main":
//      "plugin:window|minimize"                 { label: "main" }
//      "plugin:window|close"                    { label: "main" }  (runs the
//          program's close handling; the window stays until the process exits)
//      "plugin:window|start_dragging"           {}  (move with the pointer)
//      "plugin:window|internal_toggle_maximize" {}
//    All resolve with null.
//
// 7. Drag regions: the shell injects its own small script into the page at
//    document start. A primary-button press on an element carrying the
//    attribute `data-qelvarn-drag-region` (on that element itself, not on an
//    unmarked child) starts a window move; a double press toggles maximize.
//    The page needs to do nothing but set the attribute.
//
// 8. Local files: the "asset" scheme serves files inside the folders that
//    start-up opens (the two client folders). The URL of an absolute path P is
//      "asset://localhost" + P.split("/").map(encodeURIComponent).join("/")
//    (each segment percent-encoded, the separators kept). Encoded separators,
//    ".." segments and paths outside the open folders get a 403/404 answer.
// ---------------------------------------------------------------------------
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/call.h"
#include "base/events.h"
#include "base/queue_budget.h"
#include "shell/permissions.h"
#include "shell/plugins.h"
#include "base/result.h"

namespace qelvarn::bridge {

inline constexpr std::string_view kMessageHandlerName = "qelvarn";
inline constexpr std::string_view kPageGlobal = "__QELVARN__";
inline constexpr std::string_view kDocumentGlobal = "__QELVARN_DOCUMENT__";
inline constexpr std::string_view kAppScheme = "qelvarn";
inline constexpr std::string_view kAppOrigin = "qelvarn://localhost";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kDragRegionAttribute = "data-qelvarn-drag-region";

// One parsed page message.
struct Message {
  uint64_t id = 0;  // 0: no answer wanted
  std::string cmd;
  std::shared_ptr<const nlohmann::json> args;  // always an object
  bool bytes_payload = false;                  // args was not a JSON object
};

// Why a message was refused.
struct BadMessage {
  std::string reason;  // for the log
  // Set when the text could not be read as JSON (nested deeper than the
  // reader's budget, or malformed) but a top-level `id` could still be found:
  // that call is answered with `answer`, the reader's own error text (for
  // example "recursion limit exceeded"), so the page does not wait forever.
  uint64_t answer_id = 0;
  std::string answer;
};

// Parses the JSON text of a call with the program's own reader, which never
// recurses deeper than its nesting budget, whatever the text. Fails when the
// text is not an object with a non-negative integer `id` and a string `cmd`.
Result<Message, BadMessage> parse_message(std::string_view text);

// Script texts the native side evaluates in the page. `json` arguments are
// compact JSON texts; they are embedded as JavaScript literals.
std::string resolve_script(uint64_t id, bool ok, std::string_view json);
std::string event_script(uint64_t handler, std::string_view event, uint64_t event_id, std::string_view payload_json);
std::string channel_script(uint64_t channel, std::string_view json);
// The script injected at document start (drag regions).
std::string_view drag_region_script();

// Documents. A script handed to the web view before the native side has
// heard that a new document committed may still run in that new document.
// A backend whose page can be reloaded therefore numbers its documents:
// when one commits it evaluates document_script(n) first, and wraps every
// later script with guarded_script(n, ...), which runs it only in document n.
std::string document_script(uint64_t document);
std::string guarded_script(uint64_t document, std::string_view script);

// Facts about the sender of a message, established by the backend.
struct Caller {
  std::string window_label;  // "main"
  bool local_origin = false; // the main frame of the app's own scheme
};

// What a shell backend provides: "post to the main thread" and "evaluate a
// script in the page"; the bridge does the rest (the order of what goes to
// the page, batching, the queue's budget).
class Backend {
 public:
  virtual ~Backend() = default;
  // Runs `fn` on the main thread, after everything posted before it. Any
  // thread may call it.
  virtual void post(std::function<void()> fn) = 0;
  // Evaluates `script` in the page; main thread only. Scripts run in the
  // order they were handed over. `done` (may be empty) runs on the main
  // thread once the page has run the script, or once it is known that it
  // never will (no page, the evaluation failed).
  virtual void evaluate_script(std::string script, std::function<void()> done) = 0;
  // Runs a window operation ("minimize", "close", "start_dragging",
  // "internal_toggle_maximize") on the main thread; the reply is the call's
  // answer.
  virtual Reply window_op(std::string_view op, const nlohmann::json& args) = 0;
  // A backend without a page delivers channel messages its own way and
  // returns true (any thread); the default hands them to the page.
  virtual bool send_channel(uint64_t /*channel*/, const std::string& /*message_json*/) { return false; }
};

// The program's own command handler (dispatch_command): true when it took the
// invocation (and will answer it), false when the name is unknown.
using CommandHandler = std::function<bool(Invocation)>;

// Delivery to the page.
//
// Every call for the page (answers, channel messages, events) joins one
// queue, in the order it was handed over, and the queue is evaluated from the
// main loop. A lone call goes as its own script (resolve_script, ...);
// everything queued meanwhile goes in one evaluation, whose calls travel as
// one JSON text (parsed by the page's JSON parser, not compiled as code) and
// run in order, each on its own: a call that throws does not keep the others
// from running, and its exception is rethrown from a timer so the page still
// reports it. An answer ends its evaluation, so the page's code that awaits
// it has run before the calls after it.
//
// Events wait while an evaluation is still running in the page; under a
// stream of events the batches therefore grow with the page's own pace, and a
// quiet stream gets each event on the next main-loop turn. Answers and
// channel messages never wait: they start an evaluation at once.
//
// The queue's budget counts the bytes of every call from the moment it is
// queued until the page has run it. It never refuses a call; producers that
// can wait (the room event stream) use has_room()/when_room() of event_sink().
// Producers that cannot wait report states (download progress, through
// EventSink::emit_state): a state still waiting is replaced by its newer
// value, so they add at most one call each to the queue.
//
// Every text crosses to the page as UTF-8: bytes that are not are replaced
// by U+FFFD (display_text), so no answer, event or channel message is ever
// lost to its encoding.
struct DeliveryOptions {
  // The queue's budget, in bytes of JSON text.
  std::size_t budget_bytes = 512 * 1024;
  // Benchmarks only: one main-loop callback and one evaluation per call,
  // without batching or budget (the path before batching, kept as the
  // reference).
  bool per_script_evaluation = false;
};

// One call of the page's entry object.
struct PageCall {
  enum class Kind { Resolve, Channel, Event };
  Kind kind = Kind::Event;
  uint64_t target = 0;  // the call id, channel or listener's handler
  bool ok = true;       // Resolve only
  std::string json;     // the value, the message or the event record {event, id, payload}
};
PageCall event_call(uint64_t handler, std::string_view event, uint64_t event_id, std::string_view payload_json);
// The script of one evaluation: a single call as its own script, several as
// one JSON text run by a small loop.
std::string page_script(const std::vector<PageCall>& calls);

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  Bridge(Backend& backend, const PermissionSet& permissions, const PluginRegistry& plugins, CommandHandler commands,
         DeliveryOptions delivery = {});

  // A message posted by the page; called on the main thread.
  void handle_message(std::string_view text, const Caller& caller);
  // A new document has started in the page (main thread; the backend calls
  // it when a load of the page commits). The old document's listeners are
  // dropped, whatever still waits for it in the queue is dropped, and its
  // calls' later answers and its channels' later messages are discarded.
  // The new document starts with nothing in flight: evaluations handed to
  // the old one (which the web view may never finish) hold nothing back.
  // Nothing else changes: the program's own state (a held room, its event
  // stream) stays.
  void page_started();
  // Routes one parsed call; `respond` answers it (any thread, exactly once).
  void route(Message msg, const Caller& caller, std::function<void(Reply)> respond);

  // Delivers an event to every listener of its name (any thread).
  void emit(std::string_view event, std::string payload_json);
  // The same for an event that reports a state (see EventSink::emit_state).
  void emit_state(std::string_view event, std::string_view key, std::string payload_json);
  // The EventSink the core emits through (with the queue's flow control).
  std::shared_ptr<EventSink> event_sink();
  // Channel messages for plugin calls.
  std::shared_ptr<ChannelSink> channel_sink();
  // Hands the answer of call `id` of the current document to the page (any
  // thread). An answer that cannot be built is still given, as a rejection.
  void answer(uint64_t id, const Reply& reply);
  // Hands one message of a channel argument to the page (any thread).
  void send_channel_message(uint64_t channel, std::string_view message_json);
  // The same for a channel of document `page` (see page_started()): dropped
  // when another document has started since.
  void send_channel_page(uint64_t page, uint64_t channel, std::string_view message_json);

  size_t listener_count(std::string_view event) const;
  // Flow control of the page's queue (any thread); see EventSink.
  bool has_room() const;
  void when_room(std::function<void()> ready);
  // Bytes queued or still being evaluated; for tests.
  std::size_t queued_bytes() const;

 private:
  struct Listener {
    uint64_t event_id;
    uint64_t handler;
  };
  Reply listen(const nlohmann::json& args);
  Reply unlisten(const nlohmann::json& args);
  void emit_calls(std::string_view event, std::string state_key, std::string payload_json);
  uint64_t current_page() const;
  void answer_page(uint64_t page, uint64_t id, const Reply& reply);
  std::shared_ptr<ChannelSink> channel_sink(uint64_t page);
  // Queues calls for document `page`; they are dropped when another
  // document has started since. `urgent` starts an evaluation even while one
  // runs. With a `state_key` the calls are states (emit_state): each
  // replaces a call with the same target and key still waiting.
  void deliver(std::vector<PageCall> calls, bool urgent, uint64_t page, const std::string& state_key = {});
  void post_flush();
  void flush();                      // main thread
  // An evaluation handed over for document `page` has run; main thread.
  void evaluated(uint64_t page, std::size_t bytes);

  Backend& backend_;
  const PermissionSet& permissions_;
  const PluginRegistry& plugins_;
  CommandHandler commands_;
  DeliveryOptions delivery_;
  // Lock order: mu_ before out_mu_ (only page_started() holds both).
  mutable std::mutex mu_;  // guards the listeners
  uint64_t next_event_id_ = 1;
  std::map<std::string, std::vector<Listener>, std::less<>> listeners_;  // of document page_ only
  // The document in the page: counts the documents started. Written only by
  // page_started() with mu_ and out_mu_ both held, so either lock reads it.
  uint64_t page_ = 0;

  mutable std::mutex out_mu_;  // guards everything below
  // Calls handed over and not yet taken by a flush, in order; every one is
  // for document page_ (page_started() empties it). The budget counts their
  // bytes from here until the page has run them.
  struct Waiting {
    PageCall call;
    std::string state_key;  // empty: not a state
  };
  std::vector<Waiting> outbox_;
  QueueBudget budget_;
  // True from the moment a flush is posted to the main loop until that
  // flush has taken the outbox: while it is set, nobody posts another one,
  // and everything queued meanwhile goes with it. Whoever sets it posts the
  // flush, once the lock is released.
  bool flush_posted_ = false;
  // Evaluations handed to the page whose `done` has not run yet. Events are
  // flushed only when it is 0 (the page has caught up) and nothing is
  // posted; answers and channel messages flush at once. When it drops to 0
  // with calls waiting and no flush posted, evaluated() posts one, so
  // nothing waits in the outbox while neither a flush nor an evaluation is
  // under way. Both counts are of document page_ only: page_started()
  // forgets the old document's evaluations, whose completions then count
  // for nothing.
  unsigned evaluating_ = 0;
  std::size_t evaluating_bytes_ = 0;  // the budget's bytes of those evaluations
};

}  // namespace qelvarn::bridge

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
//    once per registered listener of that event name. To stop:
//
//      invoke("plugin:event|unlisten", { event: "room:event", eventId })
//
//    (resolves with null; an unknown eventId is not an error).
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
#include "platform/permissions.h"
#include "platform/plugins.h"
#include "base/result.h"

namespace qelvarn::bridge {

inline constexpr std::string_view kMessageHandlerName = "qelvarn";
inline constexpr std::string_view kPageGlobal = "__QELVARN__";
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

// Facts about the sender of a message, established by the backend.
struct Caller {
  std::string window_label;  // "main"
  bool local_origin = false; // the main frame of the app's own scheme
};

// What a shell backend provides.
class Backend {
 public:
  virtual ~Backend() = default;
  // Evaluates `script` in the page. Any thread may call it; the backend hops
  // to its main thread. Scripts run in the order they were handed over.
  virtual void evaluate_script(std::string script) = 0;
  // Runs a window operation ("minimize", "close", "start_dragging",
  // "internal_toggle_maximize") on the main thread; the reply is the call's
  // answer.
  virtual Reply window_op(std::string_view op, const nlohmann::json& args) = 0;
  // Delivers one message of a channel argument (any thread). The page's
  // backend evaluates channel_script; a backend without a page writes the
  // message its own way.
  virtual void send_channel(uint64_t channel, std::string message_json) {
    evaluate_script(channel_script(channel, message_json));
  }
};

// The program's own command handler (dispatch_command): true when it took the
// invocation (and will answer it), false when the name is unknown.
using CommandHandler = std::function<bool(Invocation)>;

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  Bridge(Backend& backend, const PermissionSet& permissions, const PluginRegistry& plugins, CommandHandler commands);

  // A message posted by the page; called on the main thread.
  void handle_message(std::string_view text, const Caller& caller);
  // Routes one parsed call; `respond` answers it (any thread, exactly once).
  void route(Message msg, const Caller& caller, std::function<void(Reply)> respond);

  // Delivers an event to every listener of its name (any thread).
  void emit(std::string_view event, std::string payload_json);
  // The EventSink the core emits through.
  std::shared_ptr<EventSink> event_sink();
  // Channel messages for plugin calls.
  std::shared_ptr<ChannelSink> channel_sink();

  size_t listener_count(std::string_view event) const;

 private:
  struct Listener {
    uint64_t event_id;
    uint64_t handler;
  };
  Reply listen(const nlohmann::json& args);
  Reply unlisten(const nlohmann::json& args);

  Backend& backend_;
  const PermissionSet& permissions_;
  const PluginRegistry& plugins_;
  CommandHandler commands_;
  mutable std::mutex mu_;
  uint64_t next_event_id_ = 1;
  std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
};

}  // namespace qelvarn::bridge

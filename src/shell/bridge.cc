/*
 * Carries calls between a web page and the native side: it parses the page's JSON messages, checks
 * and routes them to shell commands, plugins or the program's own handler, and sends answers,
 * events and channel messages back as scripts. Outgoing calls go through deliver() into an outbox
 * guarded by out_mu_ and counted by a byte budget; post_flush() schedules flush() on the main
 * loop, which cuts the outbox into evaluations that each end at an answer, and evaluated()
 * releases their bytes and starts the next flush. page_ numbers the documents: page_started()
 * bumps it and drops listeners, queued calls and in-flight counts, and every call carries the page
 * it was made for so stale ones are dropped. Listeners live under mu_, the outbox under out_mu_,
 * and page_started() takes both.
 */
#include "shell/bridge.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "json/json.h"

#include "log/log.h"

namespace qelvarn::bridge {
namespace {

constexpr std::string_view kBridgeLog = "qelvarn_lib::bridge";
constexpr std::string_view kPluginPrefix = "plugin:";

// JSON is a JavaScript literal except for U+2028 and U+2029 inside strings in
// older engines; escape them so the script always parses.
std::string js_literal(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    if (i + 2 < json.size() && static_cast<unsigned char>(json[i]) == 0xE2 &&
        static_cast<unsigned char>(json[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(json[i + 2]) == 0xA8 || static_cast<unsigned char>(json[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(json[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += json[i];
  }
  return out;
}

// With kPageGlobal this gives "window.__QELVARN__", the object every generated script calls into.
std::string global() { return "window." + std::string(kPageGlobal); }

// Holds only a weak reference, so a sink kept by the core after the bridge is gone does nothing.
// has_room() then reports room, so producers are never blocked on a bridge that no longer exists.
class BridgeEvents : public EventSink {
 public:
  explicit BridgeEvents(std::weak_ptr<Bridge> b) : bridge_(std::move(b)) {}
  void emit(std::string_view event, std::string payload_json) override {
    if (auto b = bridge_.lock()) b->emit(event, std::move(payload_json));
  }
  void emit_state(std::string_view event, std::string_view key, std::string payload_json) override {
    if (auto b = bridge_.lock()) b->emit_state(event, key, std::move(payload_json));
  }
  bool has_room() const override {
    auto b = bridge_.lock();
    return !b || b->has_room();
  }
  void when_room(std::function<void()> ready) override {
    if (auto b = bridge_.lock()) return b->when_room(std::move(ready));
    ready();  // no page any more: nothing to wait for
  }

 private:
  std::weak_ptr<Bridge> bridge_;
};

// The channels of one call, which belong to the document that made it.
class BridgeChannels : public ChannelSink {
 public:
  // `page` is the document current when the call arrived. Its messages are later dropped by
  // deliver() if another document has started.
  BridgeChannels(Backend& backend, std::weak_ptr<Bridge> b, uint64_t page)
      : backend_(backend), bridge_(std::move(b)), page_(page) {}
  void send(uint64_t channel, std::string message_json) override {
    // A backend that handles the message returns true and the page is never involved; otherwise it
    // goes to the page only while the bridge still exists.
    if (backend_.send_channel(channel, message_json)) return;
    if (auto b = bridge_.lock()) b->send_channel_page(page_, channel, message_json);
  }

 private:
  Backend& backend_;
  std::weak_ptr<Bridge> bridge_;
  uint64_t page_;
};

// Budget callbacks are collected under out_mu_ and run here after the lock is released, so a
// callback that queues more calls cannot deadlock on out_mu_.
void run_all(std::vector<QueueBudget::Ready>& ready) {
  for (auto& r : ready) r();
}

// `text` as UTF-8 for the page: unchanged when it is, bad bytes as U+FFFD
// otherwise. A JSON text stays JSON (bytes above 0x7F only occur inside its
// strings).
void make_utf8(std::string& text) {
  if (!valid_utf8(text)) text = display_text(text);
}

// Repairing the text first keeps dump() from throwing on invalid UTF-8. The result is a quoted
// JSON string, for example abc gives "abc" with the quotes.
std::string json_text(std::string_view text) { return nlohmann::json(display_text(text)).dump(); }

// The `id` of a call whose text the reader refused: the top-level object's
// keys are walked and every other value skipped without building it (the
// skip spends no nesting budget and keeps no stack of its own), up to the
// first error. As in a readable message, the last "id" wins.
std::optional<uint64_t> find_top_level_id(std::string_view text) {
  std::optional<uint64_t> found;
  try {
    json::TextSource s(text);
    // A text that does not start with an object has no top-level id to answer.
    if (s.peek_kind() != json::Kind::Object) return std::nullopt;
    s.begin_object();
    bool first = true;
    std::string_view key;
    while (s.next_key(first, key)) {
      bool is_id = key == "id";
      s.colon();
      // Only an unsigned integer counts as an id; a negative, fractional or non-number value
      // clears any earlier id, so {"id":5,"id":"x"} yields no id.
      if (is_id && s.peek_kind() == json::Kind::Number) {
        json::Number n = s.read_number();
        if (n.kind == json::Number::Kind::UInt) found = n.u;
        else found.reset();
      } else {
        if (is_id) found.reset();
        s.skip_value();
      }
    }
  } catch (json::detail::Failure&) {
  }
  if (found && *found == 0) return std::nullopt;  // fire-and-forget: never answered
  return found;
}

}  // namespace

Result<Message, BadMessage> parse_message(std::string_view text) {
  auto parsed = json::parse_free(text);
  // On a read failure the call may still be answered: the reader's error message becomes the
  // rejection text for the id that find_top_level_id recovers.
  if (!parsed) {
    BadMessage bad{"message is not valid JSON: " + parsed.error().display(), 0, parsed.error().message};
    if (auto id = find_top_level_id(text)) bad.answer_id = *id;
    return Err(std::move(bad));
  }
  // Errors after a successful read carry answer_id 0, so handle_message only logs them and never
  // answers.
  auto bad = [](std::string reason) { return Err(BadMessage{std::move(reason), 0, {}}); };
  nlohmann::json& v = *parsed;
  if (!v.is_object()) return bad("message is not a JSON object");
  Message m;
  auto id = v.find("id");
  // An id of 0 passes here; it marks a fire-and-forget call, which handle_message never answers.
  if (id == v.end() || !id->is_number_unsigned()) return bad("message has no valid id");
  m.id = id->get<uint64_t>();
  auto cmd = v.find("cmd");
  if (cmd == v.end() || !cmd->is_string()) return bad("message has no command name");
  m.cmd = cmd->get<std::string>();
  auto args = v.find("args");
  // Missing or null args become {}, so every command can treat args as an object.
  if (args == v.end() || args->is_null()) {
    m.args = std::make_shared<const nlohmann::json>(nlohmann::json::object());
  } else if (args->is_object()) {
    m.args = std::make_shared<const nlohmann::json>(std::move(*args));
  } else {
    m.args = std::make_shared<const nlohmann::json>(nlohmann::json::object());
    m.bytes_payload = true;
  }
  return m;
}

std::string resolve_script(uint64_t id, bool ok, std::string_view json) {
  // For id 7, ok and json {} this gives window.__QELVARN__.resolve(7,true,{}); and the value
  // arrives as a JavaScript value, not as text.
  return global() + ".resolve(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," + js_literal(json) + ");";
}

std::string event_script(uint64_t handler, std::string_view event, uint64_t event_id, std::string_view payload_json) {
  // The event name is first turned into a JSON string, so any name, quotes included, is embedded
  // as a valid literal.
  return global() + ".event(" + std::to_string(handler) + ",{\"event\":" + js_literal(json_text(event)) +
         ",\"id\":" + std::to_string(event_id) + ",\"payload\":" + js_literal(payload_json) + "});";
}

std::string channel_script(uint64_t channel, std::string_view json) {
  return global() + ".channel(" + std::to_string(channel) + "," + js_literal(json) + ");";
}

std::string_view drag_region_script() {
  // Built once, on first use, and kept as a static; the lambda splices in the attribute and
  // message-handler names. The injected script acts only in the top frame and listens in the
  // capture phase. It posts id 0, so the window operation it asks for is never answered, and
  // e.detail === 2 picks the maximize toggle for a double press.
  static const std::string script = [] {
    std::string attr(kDragRegionAttribute);
    std::string handler(kMessageHandlerName);
    return "(function(){\n"
           "  if (window.top !== window) return;\n"
           "  var post = function(cmd){\n"
           "    window.webkit.messageHandlers." + handler + ".postMessage(JSON.stringify({id:0,cmd:cmd,args:{}}));\n"
           "  };\n"
           "  document.addEventListener('mousedown', function(e){\n"
           "    if (e.button !== 0 || !e.target || !e.target.hasAttribute || !e.target.hasAttribute('" + attr + "')) return;\n"
           "    e.preventDefault();\n"
           "    post(e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging');\n"
           "  }, true);\n"
           "})();\n";
  }();
  return script;
}

std::string document_script(uint64_t document) {
  // For document 3 this gives window.__QELVARN_DOCUMENT__=3;, which guarded_script() then compares
  // against.
  return "window." + std::string(kDocumentGlobal) + "=" + std::to_string(document) + ";";
}

std::string guarded_script(uint64_t document, std::string_view script) {
  // The newline before the closing brace keeps a trailing // comment at the end of `script` from
  // swallowing the brace.
  std::string out = "if(window." + std::string(kDocumentGlobal) + "===" + std::to_string(document) + "){";
  out += script;
  out += "\n}";
  return out;
}

PageCall event_call(uint64_t handler, std::string_view event, uint64_t event_id, std::string_view payload_json) {
  // The record is plain JSON text, not a JavaScript literal: page_script() embeds it in the JSON
  // array it builds, and single_script() makes it a literal itself.
  std::string record = "{\"event\":" + json_text(event) + ",\"id\":" + std::to_string(event_id) + ",\"payload\":";
  record += payload_json;
  record += '}';
  return PageCall{PageCall::Kind::Event, handler, true, std::move(record)};
}

namespace {

// Used for a lone call and for every call in per-script mode; the Event case falls through to pass
// the prebuilt record as the second argument.
std::string single_script(const PageCall& c) {
  switch (c.kind) {
    case PageCall::Kind::Resolve:
      return resolve_script(c.target, c.ok, c.json);
    case PageCall::Kind::Channel:
      return channel_script(c.target, c.json);
    case PageCall::Kind::Event:
      break;
  }
  return global() + ".event(" + std::to_string(c.target) + "," + js_literal(c.json) + ");";
}

// Appends `json` as the content of a single-quoted JavaScript string.
void append_quoted(std::string& out, std::string_view json) {
  for (size_t i = 0; i < json.size(); ++i) {
    char ch = json[i];
    // Escaping backslash and the single quote keeps the JSON text intact inside the '...' literal
    // that page_script() passes to JSON.parse.
    if (ch == '\\' || ch == '\'') {
      out += '\\';
      out += ch;
    } else if (i + 2 < json.size() && static_cast<unsigned char>(ch) == 0xE2 &&
               static_cast<unsigned char>(json[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(json[i + 2]) == 0xA8 || static_cast<unsigned char>(json[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(json[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += ch;
    }
  }
}

}  // namespace

std::string page_script(const std::vector<PageCall>& calls) {
  // A single call goes as its own direct script, without the loop and JSON.parse.
  if (calls.size() == 1) return single_script(calls.front());
  // The reserve is an estimate only: 256 bytes for the fixed wrapper plus about 40 bytes of
  // framing for each call.
  std::size_t size = 256;
  for (const auto& c : calls) size += c.json.size() + 40;
  std::string out;
  out.reserve(size);
  // Each entry is [name, target, ...]: for resolve c[3] is the value, for channel and event c[2]
  // is the value and c[3] is undefined. A throwing call is rethrown from a timer so the later
  // calls still run. Two calls give, for example,
  // JSON.parse('[["resolve",5,true,null],["event",2,{...}]]').
  out +=
      "(function(g,q){for(var i=0;i<q.length;i++){var c=q[i];"
      "try{g[c[0]](c[1],c[2],c[3]);}catch(e){setTimeout(function(){throw e;});}}})(" +
      global() + ",JSON.parse('[";
  bool first = true;
  for (const auto& c : calls) {
    if (!first) out += ',';
    first = false;
    switch (c.kind) {
      case PageCall::Kind::Resolve:
        out += "[\"resolve\"," + std::to_string(c.target) + (c.ok ? ",true," : ",false,");
        break;
      case PageCall::Kind::Channel:
        out += "[\"channel\"," + std::to_string(c.target) + ",";
        break;
      case PageCall::Kind::Event:
        out += "[\"event\"," + std::to_string(c.target) + ",";
        break;
    }
    append_quoted(out, c.json);
    out += ']';
  }
  out += "]'));";
  return out;
}

Bridge::Bridge(Backend& backend, const PermissionSet& permissions, const PluginRegistry& plugins,
               CommandHandler commands, DeliveryOptions delivery)
    : backend_(backend),
      permissions_(permissions),
      plugins_(plugins),
      commands_(std::move(commands)),
      delivery_(delivery),
      budget_(delivery.budget_bytes) {}

// weak_from_this() needs the bridge to be owned by a shared_ptr; each call makes a new sink.
std::shared_ptr<EventSink> Bridge::event_sink() { return std::make_shared<BridgeEvents>(weak_from_this()); }

// Binds the channel to the document current now, so messages that arrive after a reload are
// dropped.
std::shared_ptr<ChannelSink> Bridge::channel_sink() { return channel_sink(current_page()); }

std::shared_ptr<ChannelSink> Bridge::channel_sink(uint64_t page) {
  return std::make_shared<BridgeChannels>(backend_, weak_from_this(), page);
}

uint64_t Bridge::current_page() const {
  std::lock_guard lock(out_mu_);
  return page_;
}

void Bridge::page_started() {
  std::vector<QueueBudget::Ready> ready;
  {
    std::scoped_lock lock(mu_, out_mu_);
    // page_ is written only with both locks held, so readers may use either lock.
    ++page_;
    listeners_.clear();
    // The old document's evaluations are forgotten with it: the runtime may
    // never finish them (a web view made anew), and the new document must not
    // wait for them. Their late completions are ignored (evaluated()).
    std::size_t dropped = evaluating_bytes_;
    for (const auto& w : outbox_) dropped += w.call.json.size();
    outbox_.clear();
    evaluating_ = 0;
    evaluating_bytes_ = 0;
    // Everything in flight or queued for the old document leaves the budget at once. With 300
    // bytes being evaluated and 100 and 50 queued, 450 bytes are removed, and any producer waiting
    // for room is released.
    ready = budget_.remove(dropped);
  }
  run_all(ready);
}

void Bridge::handle_message(std::string_view text, const Caller& caller) {
  // The document that sent it: its answer goes to that document only.
  const uint64_t page = current_page();
  auto msg = parse_message(text);
  if (!msg) {
    log::warn(kBridgeLog, "ignoring malformed IPC message", {{"error", log::quoted(msg.error().reason)}});
    if (msg.error().answer_id != 0) answer_page(page, msg.error().answer_id, Err(msg.error().answer));
    return;
  }
  uint64_t id = msg->id;
  // Capturing shared_from_this() keeps the bridge alive until `respond` runs, which may be on
  // another thread after this returns.
  route(std::move(msg).value(), caller, [self = shared_from_this(), id, page](Reply reply) {
    if (id != 0) self->answer_page(page, id, reply);
  });
}

void Bridge::answer(uint64_t id, const Reply& reply) { answer_page(current_page(), id, reply); }

void Bridge::answer_page(uint64_t page, uint64_t id, const Reply& reply) {
  PageCall call{PageCall::Kind::Resolve, id, reply.ok(), std::string()};
  try {
    // A successful reply is already JSON text; an error is a plain string and is sent as a JSON
    // string.
    call.json = reply.ok() ? reply.value() : json_text(reply.error());
  } catch (const std::exception& e) {
    // Answered all the same: the page must not wait for ever.
    call.ok = false;
    call.json = "\"the answer could not be built\"";
    log::error(kBridgeLog, "an IPC answer could not be built", {{"error", log::quoted(e.what())}});
  }
  // Answers are urgent: they start an evaluation even while another is running.
  deliver({std::move(call)}, true, page);
}

void Bridge::send_channel_message(uint64_t channel, std::string_view message_json) {
  send_channel_page(current_page(), channel, message_json);
}

void Bridge::send_channel_page(uint64_t page, uint64_t channel, std::string_view message_json) {
  deliver({PageCall{PageCall::Kind::Channel, channel, true, std::string(message_json)}}, true, page);
}

void Bridge::route(Message msg, const Caller& caller, std::function<void(Reply)> respond) {
  std::string_view cmd = msg.cmd;
  // Names without the "plugin:" prefix go to the program's own handler without a permission check;
  // only shell commands are checked against the permission set.
  if (cmd.substr(0, kPluginPrefix.size()) != kPluginPrefix) {
    // `respond` is copied, not moved, because it is still needed below when the handler rejects
    // the name; `name` is copied because `inv` is moved into the handler.
    Invocation inv{std::move(msg.cmd), std::move(msg.args), msg.bytes_payload, respond};
    std::string name = inv.name;
    if (!commands_ || !commands_(std::move(inv))) respond(Err(not_found_text(name)));
    return;
  }
  if (!permissions_.allows(cmd, caller.window_label, caller.local_origin)) {
    respond(Err(not_allowed_text(cmd)));
    return;
  }
  const nlohmann::json& args = *msg.args;
  if (cmd == "plugin:event|listen") return respond(listen(args));
  if (cmd == "plugin:event|unlisten") return respond(unlisten(args));
  if (cmd == "plugin:event|emit" || cmd == "plugin:event|emit_to") {
    auto ev = args.find("event");
    // cmd.substr(13) drops the 13 characters of "plugin:event|", leaving "emit" or "emit_to" in
    // the error text.
    if (ev == args.end() || !ev->is_string())
      return respond(Err("invalid args `event` for command `" + std::string(cmd.substr(13)) +
                         "`: command " + std::string(cmd.substr(13)) + " missing required key event"));
    auto payload = args.find("payload");
    // emit_to reads no target and reaches every listener the same way emit does, the sender
    // included.
    emit(ev->get<std::string>(), payload == args.end() ? "null" : payload->dump());
    return respond(std::string("null"));
  }
  constexpr std::string_view kWindow = "plugin:window|";
  if (cmd.substr(0, kWindow.size()) == kWindow) return respond(backend_.window_op(cmd.substr(kWindow.size()), args));
  // `cmd` views msg.cmd, so the lookup must come before msg.cmd is moved into the call below.
  if (const auto* handler = plugins_.find(cmd)) {
    PluginCall call{std::move(msg.cmd), std::move(msg.args), channel_sink(current_page()), event_sink()};
    // The coroutine lambda has no captures; the handler, call and responder are passed as
    // parameters so they live in the coroutine frame for as long as the task runs.
    rt::spawn([](PluginRegistry::Handler fn, PluginCall call, std::function<void(Reply)> respond) -> rt::Task<void> {
      respond(co_await fn(std::move(call)));
    }(*handler, std::move(call), std::move(respond)));
    return;
  }
  respond(Err(not_found_text(cmd)));
}

Reply Bridge::listen(const nlohmann::json& args) {
  auto ev = args.find("event");
  auto handler = args.find("handler");
  if (ev == args.end() || !ev->is_string())
    return Err(std::string("invalid args `event` for command `listen`: command listen missing required key event"));
  if (handler == args.end() || !handler->is_number_unsigned())
    return Err(std::string("invalid args `handler` for command `listen`: command listen missing required key handler"));
  std::lock_guard lock(mu_);
  // next_event_id_ is never reset, not even by page_started(), so a listener number is never
  // reused. Registering the same handler twice gives two listeners with different numbers.
  uint64_t event_id = next_event_id_++;
  listeners_[ev->get<std::string>()].push_back(Listener{event_id, handler->get<uint64_t>()});
  // The answer is the JSON text of a number, for example "3".
  return std::to_string(event_id);
}

Reply Bridge::unlisten(const nlohmann::json& args) {
  auto ev = args.find("event");
  auto id = args.find("eventId");
  if (ev == args.end() || !ev->is_string())
    return Err(std::string("invalid args `event` for command `unlisten`: command unlisten missing required key event"));
  if (id == args.end() || !id->is_number_unsigned())
    return Err(std::string("invalid args `eventId` for command `unlisten`: command unlisten missing required key eventId"));
  std::lock_guard lock(mu_);
  auto it = listeners_.find(ev->get<std::string>());
  if (it != listeners_.end()) {
    uint64_t want = id->get<uint64_t>();
    // An unknown eventId erases nothing and still resolves with null. An emptied list stays in the
    // map; emit_calls() then builds no calls for it.
    std::erase_if(it->second, [want](const Listener& l) { return l.event_id == want; });
  }
  return std::string("null");
}

void Bridge::emit(std::string_view event, std::string payload_json) { emit_calls(event, {}, std::move(payload_json)); }

void Bridge::emit_state(std::string_view event, std::string_view key, std::string payload_json) {
  // The event's name is part of the key: states of different events never
  // replace each other.
  std::string state_key(event);
  // The '\0' separator keeps the event name and the key apart inside one string.
  state_key += '\0';
  state_key += key;
  emit_calls(event, std::move(state_key), std::move(payload_json));
}

void Bridge::emit_calls(std::string_view event, std::string state_key, std::string payload_json) {
  std::vector<PageCall> calls;
  uint64_t page;
  {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(event);
    // An event with no listeners is discarded here; it is never queued and never waits for a
    // listener.
    if (it == listeners_.end()) return;
    // page_ may be read under mu_ alone because page_started() holds both locks when writing it.
    page = page_;
    for (const auto& l : it->second) calls.push_back(event_call(l.handler, event, l.event_id, payload_json));
  }
  // Events are not urgent: deliver() starts no evaluation while one is still running in the page.
  if (!calls.empty()) deliver(std::move(calls), false, page, state_key);
}

void Bridge::deliver(std::vector<PageCall> calls, bool urgent, uint64_t page, const std::string& state_key) {
  for (auto& c : calls) make_utf8(c.json);
  if (delivery_.per_script_evaluation) {
    // Per-script mode skips the outbox and the budget; only the document check is kept, and each
    // call is posted as its own evaluation.
    if (page != current_page()) return;
    for (auto& c : calls)
      backend_.post([this, script = single_script(c)]() mutable { backend_.evaluate_script(std::move(script), {}); });
    return;
  }
  bool start = false;
  std::vector<QueueBudget::Ready> ready;
  {
    std::lock_guard lock(out_mu_);
    if (page != page_) return;  // for a document that is gone
    std::size_t replaced = 0;
    for (auto& c : calls) {
      if (!state_key.empty()) {
        // A state still waiting is replaced by this newer one, which joins
        // the end of the queue (after whatever was queued in between).
        auto old = std::find_if(outbox_.begin(), outbox_.end(), [&](const Waiting& w) {
          // A state matches only one with the same kind, target and key; the old one is removed,
          // so the new value takes its place at the end of the queue.
          return w.call.target == c.target && w.call.kind == c.kind && w.state_key == state_key;
        });
        if (old != outbox_.end()) {
          replaced += old->call.json.size();
          outbox_.erase(old);
        }
      }
      // The budget never refuses a call here: add() counts the bytes even beyond the limit.
      budget_.add(c.json.size());
      outbox_.push_back(Waiting{std::move(c), state_key});
    }
    // Replaced bytes are removed only after the new ones are added, so waiters are released only
    // if room remains.
    if (replaced > 0) ready = budget_.remove(replaced);
    // For example, an event queued while evaluating_ is 1 waits for evaluated(), while an answer
    // in the same situation starts a flush at once. At most one flush is posted at a time.
    start = !flush_posted_ && (urgent || evaluating_ == 0);
    if (start) flush_posted_ = true;
  }
  run_all(ready);
  if (start) post_flush();
}

void Bridge::post_flush() {
  backend_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->flush();
  });
}

void Bridge::flush() {
  std::vector<Waiting> taken;
  uint64_t page;
  {
    std::lock_guard lock(out_mu_);
    taken.swap(outbox_);
    // Clearing the flag in the same lock as taking the outbox means a call queued after this point
    // posts a new flush instead of being lost.
    flush_posted_ = false;
    page = page_;
  }
  std::vector<PageCall> batch;
  std::size_t bytes = 0;
  // Counts the evaluation as in flight before handing it over, then passes the batch's page and
  // bytes to its completion so evaluated() can release exactly those bytes.
  auto hand_over = [&] {
    {
      std::lock_guard lock(out_mu_);
      ++evaluating_;
      evaluating_bytes_ += bytes;
    }
    std::string script = page_script(batch);
    batch.clear();
    backend_.evaluate_script(std::move(script), [weak = weak_from_this(), page, bytes] {
      if (auto self = weak.lock()) self->evaluated(page, bytes);
    });
    bytes = 0;
  };
  for (auto& w : taken) {
    bytes += w.call.json.size();
    // A Resolve closes its evaluation: the queue [event, event, resolve, channel] becomes two
    // evaluations, [event, event, resolve] and [channel].
    bool ends = w.call.kind == PageCall::Kind::Resolve;
    batch.push_back(std::move(w.call));
    if (ends) hand_over();
  }
  if (!batch.empty()) hand_over();
}

void Bridge::evaluated(uint64_t page, std::size_t bytes) {
  std::vector<QueueBudget::Ready> ready;
  bool start = false;
  {
    std::lock_guard lock(out_mu_);
    // page_started() already subtracted these bytes from the budget, so subtracting them again
    // here is skipped.
    if (page != page_) return;  // counted out when its document went
    --evaluating_;
    evaluating_bytes_ -= bytes;
    ready = budget_.remove(bytes);
    // Events that waited while the page was busy are flushed once the last evaluation has run.
    start = evaluating_ == 0 && !outbox_.empty() && !flush_posted_;
    if (start) flush_posted_ = true;
  }
  run_all(ready);
  if (start) post_flush();
}

bool Bridge::has_room() const {
  // Per-script mode keeps no budget, so it always reports room.
  if (delivery_.per_script_evaluation) return true;
  std::lock_guard lock(out_mu_);
  return budget_.has_room();
}

void Bridge::when_room(std::function<void()> ready) {
  if (!delivery_.per_script_evaluation) {
    std::lock_guard lock(out_mu_);
    // whatever budget_.when_room() hands back is run below, after the lock is released; an empty
    // function means the budget kept the callback for later. In per-script mode the callback runs
    // at once.
    ready = budget_.when_room(std::move(ready));
  }
  if (ready) ready();
}

std::size_t Bridge::queued_bytes() const {
  std::lock_guard lock(out_mu_);
  // Counts both the calls waiting in the outbox and those handed to the page but not yet run.
  return budget_.held();
}

size_t Bridge::listener_count(std::string_view event) const {
  std::lock_guard lock(mu_);
  auto it = listeners_.find(event);
  // An event whose listeners were all removed keeps its entry with an empty list and also gives 0.
  return it == listeners_.end() ? 0 : it->second.size();
}

}  // namespace qelvarn::bridge

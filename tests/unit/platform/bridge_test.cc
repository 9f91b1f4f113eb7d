/*
 * Tests the bridge that takes JSON text posted by a page and turns it into commands. It checks
 * plugin commands against a permission set, routes them to registered plugins or to the dispatcher
 * callback, and sends every answer back as a script through the backend. RecordingBackend stands
 * in for the backend by storing the scripts and window ops it receives. Fixture wires one bridge
 * to it with fixed permissions, one plugin, and a dispatcher that records every name it sees. Each
 * case builds a fresh Fixture, so no listener, script or dispatch record carries over between
 * cases.
 */
#include "platform/bridge.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace qelvarn {
namespace {

class RecordingBackend : public bridge::Backend {
 public:
  void evaluate_script(std::string script) override {
    // The lock matters because a plugin's reply can arrive from the runtime rather than the test
    // thread; PluginCommandsRunOnTheRuntime reads scripts under the same mutex.
    std::lock_guard lock(mu);
    scripts.push_back(std::move(script));
  }
  Reply window_op(std::string_view op, const nlohmann::json&) override {
    ops.emplace_back(op);
    // This JSON null reply is what appears as the null in the minimize case's resolve script.
    return std::string("null");
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    // Takes and clears the recorded scripts in one locked step, so each check sees only what
    // arrived since the previous one.
    return std::exchange(scripts, {});
  }
  std::mutex mu;
  std::vector<std::string> scripts;
  std::vector<std::string> ops;
};

// Builds a permission set that allows each listed command only for the window labelled main.
PermissionSet main_only(std::initializer_list<const char*> cmds) {
  std::map<std::string, std::vector<PermissionGrant>, std::less<>> allow;
  for (auto c : cmds) allow[c] = {PermissionGrant{{"main"}, true}};
  return PermissionSet(std::move(allow));
}

struct Fixture {
  RecordingBackend backend;
  // plugin:window|maximize is left out so that it is refused. The unregistered plugin:nothing|here
  // gets the same ACL refusal, rather than a not-found answer.
  PermissionSet permissions = main_only({"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
                                         "plugin:window|minimize", "plugin:updater|check"});
  PluginRegistry plugins;
  std::vector<std::string> dispatched;
  std::shared_ptr<bridge::Bridge> bridge;
  Fixture() {
    // The only registered plugin. Its reply comes from a coroutine task, not from the dispatcher.
    plugins.add("plugin:updater|check", [](PluginCall) -> rt::Task<Reply> { co_return std::string("{\"v\":1}"); });
    // The dispatcher returns false for any name but known, which the bridge answers with "Command
    // ... not found". For known it responds with "done" itself. Recording every name lets tests
    // prove that refused messages never got this far.
    bridge = std::make_shared<bridge::Bridge>(backend, permissions, plugins, [this](Invocation inv) {
      dispatched.push_back(inv.name);
      if (inv.name != "known") return false;
      inv.respond(std::string("\"done\""));
      return true;
    });
  }
  // By default the message comes from the main window with the flag set, a caller the permission
  // check lets through.
  void post(const std::string& text, bridge::Caller caller = {"main", true}) { bridge->handle_message(text, caller); }
};

TEST(Bridge, AnswersReachThePageThroughResolve) {
  struct Case {
    const char* message;
    const char* script;  // empty: no answer
  } cases[] = {
      {R"({"id":1,"cmd":"known","args":{}})", R"(window.__QELVARN__.resolve(1,true,"done");)"},
      {R"({"id":2,"cmd":"unknown","args":{}})", R"(window.__QELVARN__.resolve(2,false,"Command unknown not found");)"},
      {R"({"id":3,"cmd":"plugin:window|maximize","args":{}})",
       R"(window.__QELVARN__.resolve(3,false,"Command plugin:window|maximize not allowed by ACL");)"},
      {R"({"id":4,"cmd":"plugin:window|minimize","args":{"label":"main"}})", R"(window.__QELVARN__.resolve(4,true,null);)"},
      {R"({"id":5,"cmd":"plugin:nothing|here","args":{}})",
       R"(window.__QELVARN__.resolve(5,false,"Command plugin:nothing|here not allowed by ACL");)"},
      {R"({"id":0,"cmd":"known","args":{}})", ""},
      {R"({"cmd":"known","args":{}})", ""},
      {R"({"id":-1,"cmd":"known"})", ""},
      {R"({"id":6,"cmd":7})", ""},
      {R"(not json)", ""},
      {R"([1,2])", ""},
  };
  // The last six messages lack a positive numeric id, a string cmd or an object shape. Each must
  // produce no script at all.
  for (const auto& c : cases) {
    Fixture f;
    f.post(c.message);
    auto scripts = f.backend.taken();
    if (*c.script) {
      ASSERT_EQ(scripts.size(), 1u) << c.message;
      EXPECT_EQ(scripts[0], c.script) << c.message;
    } else {
      EXPECT_TRUE(scripts.empty()) << c.message;
    }
  }
}

TEST(Bridge, OverDeepMessagesAreRefusedAndAnsweredWhenTheirIdIsFound) {
  // 100000 nested arrays, far past the depth the bridge accepts. The last case shows that 127
  // containers still pass.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string refused = R"(window.__QELVARN__.resolve(7,false,"recursion limit exceeded");)";
  struct Case {
    std::string message;
    std::string script;  // empty: no answer
  } cases[] = {
      {R"({"id":7,"cmd":"known","args":{"x":)" + deep + "}}", refused},
      {R"({"cmd":"known","args":)" + deep + R"(,"id":7})", refused},
      {R"({"id":3,"cmd":"known","args":)" + deep + R"(,"id":7})", refused},  // the last id, as when read
      {R"({"id":7,"cmd":"known","args":)" + std::string(100000, '['), refused},
      {R"({"id":7,"cmd":"plugin:updater|check","args":)" + std::string(100000, '{') + "\"a\":1}",
       R"(window.__QELVARN__.resolve(7,false,"key must be a string");)"},
      {R"({"cmd":"known","args":)" + deep + "}", ""},
      {R"({"id":0,"cmd":"known","args":)" + deep + "}", ""},
      {R"({"id":"7","cmd":"known","args":)" + deep + "}", ""},
      {"[" + deep + "]", ""},
      // 127 containers in all is within the budget.
      {R"({"id":1,"cmd":"known","args":{"x":)" + std::string(125, '[') + std::string(125, ']') + "}}",
       R"(window.__QELVARN__.resolve(1,true,"done");)"},
  };
  // When a message is refused for depth, the answer goes to the last id found in the text, if that
  // id is a positive number; otherwise no answer is sent. A run of objects reports the key error
  // instead of the recursion one.
  for (const auto& c : cases) {
    Fixture f;
    testing::LogCapture logs;
    f.post(c.message);
    auto scripts = f.backend.taken();
    if (!c.script.empty()) {
      ASSERT_EQ(scripts.size(), 1u) << c.message.substr(0, 60);
      EXPECT_EQ(scripts[0], c.script) << c.message.substr(0, 60);
      // An answer of true means the message was dispatched normally, so the refusal checks below
      // do not apply to it.
      if (c.script.find(",true,") != std::string::npos) continue;
    } else {
      EXPECT_TRUE(scripts.empty()) << c.message.substr(0, 60);
    }
    // Every refused message, whether answered or not, reaches no command and logs exactly one
    // warning.
    EXPECT_TRUE(f.dispatched.empty()) << "a refused message reaches no command";
    auto records = logs.records();
    ASSERT_EQ(records.size(), 1u) << c.message.substr(0, 60);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].message, "ignoring malformed IPC message");
  }
}

TEST(Bridge, ChannelMessagesGoThroughTheBackend) {
  Fixture f;
  // The payload is passed through unchanged, wrapped in a channel call that carries the channel
  // id.
  f.bridge->channel_sink()->send(5, R"({"event":"Finished"})");
  EXPECT_EQ(f.backend.taken(), std::vector<std::string>{R"(window.__QELVARN__.channel(5,{"event":"Finished"});)"});
}

TEST(Bridge, ShellCommandsNeedTheMainWindowOfTheAppOrigin) {
  // Each caller fails one half of the check: one is a window not labelled main, the other is main
  // with the flag cleared.
  for (auto caller : {bridge::Caller{"other", true}, bridge::Caller{"main", false}}) {
    Fixture f;
    f.post(R"({"id":9,"cmd":"plugin:window|minimize","args":{}})", caller);
    // The refusal comes before any window op reaches the backend.
    EXPECT_TRUE(f.backend.ops.empty());
    auto scripts = f.backend.taken();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("not allowed by ACL"), std::string::npos);
  }
  // The program's own commands never meet the check.
  Fixture f;
  // known is not a plugin command, so even a caller failing both conditions reaches the
  // dispatcher.
  f.post(R"({"id":1,"cmd":"known","args":{}})", {"other", false});
  EXPECT_EQ(f.dispatched, std::vector<std::string>{"known"});
}

TEST(Bridge, ArgumentsThatAreNotAnObjectReachTheDispatcherAsBytes) {
  Fixture f;
  bool bytes = false;
  // Replaces the fixture's bridge with one whose dispatcher reports bytes_payload. The args [1,2]
  // are an array and must set it.
  f.bridge = std::make_shared<bridge::Bridge>(f.backend, f.permissions, f.plugins, [&](Invocation inv) {
    bytes = inv.bytes_payload;
    inv.respond(std::string("null"));
    return true;
  });
  f.post(R"({"id":1,"cmd":"x","args":[1,2]})");
  EXPECT_TRUE(bytes);
}

TEST(Bridge, EventsReachEachListenerUntilItStops) {
  Fixture f;
  // Listen answers with an event id counted from 1 on this bridge. Deliveries are addressed to the
  // handler number, 41 or 42.
  f.post(R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"room:event","target":{"kind":"Any"},"handler":41}})");
  f.post(R"({"id":2,"cmd":"plugin:event|listen","args":{"event":"room:event","target":{"kind":"Any"},"handler":42}})");
  auto answers = f.backend.taken();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], "window.__QELVARN__.resolve(1,true,1);");
  EXPECT_EQ(answers[1], "window.__QELVARN__.resolve(2,true,2);");

  f.bridge->event_sink()->emit("room:event", R"({"t":"loot"})");
  // No listener exists for this event, so it produces no script. delivered holds only the two room
  // events, in listen order.
  f.bridge->event_sink()->emit("client:download_progress", "{}");
  auto delivered = f.backend.taken();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], R"(window.__QELVARN__.event(41,{"event":"room:event","id":1,"payload":{"t":"loot"}});)");
  EXPECT_EQ(delivered[1], R"(window.__QELVARN__.event(42,{"event":"room:event","id":2,"payload":{"t":"loot"}});)");

  // Unlisten names event id 1, not handler 41. Afterwards only handler 42 receives.
  f.post(R"({"id":3,"cmd":"plugin:event|unlisten","args":{"event":"room:event","eventId":1}})");
  EXPECT_EQ(f.backend.taken(), std::vector<std::string>{"window.__QELVARN__.resolve(3,true,null);"});
  // Emitting on the bridge directly delivers just as the event sink does.
  f.bridge->emit("room:event", "7");
  EXPECT_EQ(f.backend.taken(),
            std::vector<std::string>{R"(window.__QELVARN__.event(42,{"event":"room:event","id":2,"payload":7});)"});
  EXPECT_EQ(f.bridge->listener_count("room:event"), 1u);
}

TEST(Bridge, PluginCommandsRunOnTheRuntime) {
  Fixture f;
  f.post(R"({"id":8,"cmd":"plugin:updater|check","args":{}})");
  // The plugin's reply comes from the runtime, so the test polls under the backend's lock until a
  // script appears.
  ASSERT_TRUE(testing::wait_for([&] {
    std::lock_guard lock(f.backend.mu);
    return !f.backend.scripts.empty();
  }));
  EXPECT_EQ(f.backend.taken(), std::vector<std::string>{R"(window.__QELVARN__.resolve(8,true,{"v":1});)"});
}

TEST(Bridge, ScriptTextsAreValidJavaScriptLiterals) {
  // U+2028 inside a string must not end the script's line.
  std::string json = "\"a\xE2\x80\xA8" "b\xE2\x80\xA9\"";
  EXPECT_EQ(bridge::resolve_script(1, true, json), "window.__QELVARN__.resolve(1,true,\"a\\u2028b\\u2029\");");
  EXPECT_EQ(bridge::channel_script(5, "{}"), "window.__QELVARN__.channel(5,{});");
}

}  // namespace
}  // namespace qelvarn

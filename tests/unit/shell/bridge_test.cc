#include "shell/bridge.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "test_support.h"

namespace qelvarn {
namespace {

// A page that records what it is given. By default a post runs at once (one
// at a time, as on a main thread) and the page runs every script at once.
// A held page keeps posts queued until run_turns() and keeps each
// evaluation running until finish().
class RecordingBackend : public bridge::Backend {
 public:
  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu);
      ++posts;
      if (held) {
        queued.push_back(std::move(fn));
        return;
      }
    }
    std::lock_guard turn(main_thread);
    fn();
  }
  void evaluate_script(std::string script, std::function<void()> done) override {
    {
      std::lock_guard lock(mu);
      scripts.push_back(std::move(script));
      if (held) {
        running.push_back(std::move(done));
        return;
      }
    }
    if (done) done();
  }
  Reply window_op(std::string_view op, const nlohmann::json&) override {
    ops.emplace_back(op);
    return std::string("null");
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    return std::exchange(scripts, {});
  }
  // Runs the main-loop turns queued so far.
  void run_turns() {
    std::deque<std::function<void()>> turns;
    {
      std::lock_guard lock(mu);
      turns.swap(queued);
    }
    for (auto& fn : turns) fn();
  }
  // The page finishes the oldest running evaluation.
  void finish() {
    std::function<void()> done;
    {
      std::lock_guard lock(mu);
      ASSERT_FALSE(running.empty());
      done = std::move(running.front());
      running.pop_front();
    }
    if (done) done();
  }
  std::size_t turns_queued() {
    std::lock_guard lock(mu);
    return queued.size();
  }
  std::recursive_mutex main_thread;
  std::mutex mu;
  bool held = false;
  int posts = 0;
  std::deque<std::function<void()>> queued;
  std::deque<std::function<void()>> running;
  std::vector<std::string> scripts;
  std::vector<std::string> ops;
};

PermissionSet main_only(std::initializer_list<const char*> cmds) {
  std::map<std::string, std::vector<PermissionGrant>, std::less<>> allow;
  for (auto c : cmds) allow[c] = {PermissionGrant{{"main"}, true}};
  return PermissionSet(std::move(allow));
}

struct Fixture {
  RecordingBackend backend;
  PermissionSet permissions = main_only({"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
                                         "plugin:window|minimize", "plugin:updater|check"});
  PluginRegistry plugins;
  std::vector<std::string> dispatched;
  std::shared_ptr<bridge::Bridge> bridge;
  Fixture() {
    plugins.add("plugin:updater|check", [](PluginCall) -> rt::Task<Reply> { co_return std::string("{\"v\":1}"); });
    bridge = std::make_shared<bridge::Bridge>(backend, permissions, plugins, [this](Invocation inv) {
      dispatched.push_back(inv.name);
      if (inv.name != "known") return false;
      inv.respond(std::string("\"done\""));
      return true;
    });
  }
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
  for (const auto& c : cases) {
    Fixture f;
    testing::LogCapture logs;
    f.post(c.message);
    auto scripts = f.backend.taken();
    if (!c.script.empty()) {
      ASSERT_EQ(scripts.size(), 1u) << c.message.substr(0, 60);
      EXPECT_EQ(scripts[0], c.script) << c.message.substr(0, 60);
      if (c.script.find(",true,") != std::string::npos) continue;
    } else {
      EXPECT_TRUE(scripts.empty()) << c.message.substr(0, 60);
    }
    EXPECT_TRUE(f.dispatched.empty()) << "a refused message reaches no command";
    auto records = logs.records();
    ASSERT_EQ(records.size(), 1u) << c.message.substr(0, 60);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].message, "ignoring malformed IPC message");
  }
}

TEST(Bridge, ChannelMessagesGoThroughTheBackend) {
  Fixture f;
  f.bridge->channel_sink()->send(5, R"({"event":"Finished"})");
  EXPECT_EQ(f.backend.taken(), std::vector<std::string>{R"(window.__QELVARN__.channel(5,{"event":"Finished"});)"});
}

TEST(Bridge, ShellCommandsNeedTheMainWindowOfTheAppOrigin) {
  for (auto caller : {bridge::Caller{"other", true}, bridge::Caller{"main", false}}) {
    Fixture f;
    f.post(R"({"id":9,"cmd":"plugin:window|minimize","args":{}})", caller);
    EXPECT_TRUE(f.backend.ops.empty());
    auto scripts = f.backend.taken();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("not allowed by ACL"), std::string::npos);
  }
  // The program's own commands never meet the check.
  Fixture f;
  f.post(R"({"id":1,"cmd":"known","args":{}})", {"other", false});
  EXPECT_EQ(f.dispatched, std::vector<std::string>{"known"});
}

TEST(Bridge, ArgumentsThatAreNotAnObjectReachTheDispatcherAsBytes) {
  Fixture f;
  bool bytes = false;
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
  f.post(R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"room:event","target":{"kind":"Any"},"handler":41}})");
  f.post(R"({"id":2,"cmd":"plugin:event|listen","args":{"event":"room:event","target":{"kind":"Any"},"handler":42}})");
  auto answers = f.backend.taken();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], "window.__QELVARN__.resolve(1,true,1);");
  EXPECT_EQ(answers[1], "window.__QELVARN__.resolve(2,true,2);");

  f.bridge->event_sink()->emit("room:event", R"({"t":"loot"})");
  f.bridge->event_sink()->emit("client:download_progress", "{}");
  // One evaluation: each listener once, in the order they listened.
  EXPECT_EQ(f.backend.taken(),
            std::vector<std::string>{
                "(function(g,q){for(var i=0;i<q.length;i++){var c=q[i];"
                "try{g[c[0]](c[1],c[2],c[3]);}catch(e){setTimeout(function(){throw e;});}}})(window.__QELVARN__,"
                "JSON.parse('[[\"event\",41,{\"event\":\"room:event\",\"id\":1,\"payload\":{\"t\":\"loot\"}}],"
                "[\"event\",42,{\"event\":\"room:event\",\"id\":2,\"payload\":{\"t\":\"loot\"}}]]'));"});

  f.post(R"({"id":3,"cmd":"plugin:event|unlisten","args":{"event":"room:event","eventId":1}})");
  EXPECT_EQ(f.backend.taken(), std::vector<std::string>{"window.__QELVARN__.resolve(3,true,null);"});
  f.bridge->emit("room:event", "7");
  EXPECT_EQ(f.backend.taken(),
            std::vector<std::string>{R"(window.__QELVARN__.event(42,{"event":"room:event","id":2,"payload":7});)"});
  EXPECT_EQ(f.bridge->listener_count("room:event"), 1u);
}

// Listens with handlers 41 and 42 to "room:event" on a held page.
void listen_twice(Fixture& f) {
  f.post(R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"room:event","target":{"kind":"Any"},"handler":41}})");
  f.post(R"({"id":2,"cmd":"plugin:event|listen","args":{"event":"room:event","target":{"kind":"Any"},"handler":42}})");
  f.backend.taken();
  f.backend.held = true;
}

bridge::PageCall delivery(uint64_t handler, uint64_t id, int n) {
  return bridge::event_call(handler, "room:event", id, "{\"n\":" + std::to_string(n) + "}");
}
bridge::PageCall resolved(uint64_t id, std::string value) {
  return bridge::PageCall{bridge::PageCall::Kind::Resolve, id, true, std::move(value)};
}
bridge::PageCall channel(uint64_t id, std::string value) {
  return bridge::PageCall{bridge::PageCall::Kind::Channel, id, true, std::move(value)};
}

TEST(Bridge, EventsEmittedWhileThePageIsBusyArriveInOneEvaluationInOrder) {
  Fixture f;
  listen_twice(f);
  auto sink = f.bridge->event_sink();
  sink->emit("room:event", R"({"n":0})");
  EXPECT_EQ(f.backend.turns_queued(), 1u);
  f.backend.run_turns();
  EXPECT_EQ(f.backend.taken(), std::vector<std::string>{bridge::page_script({delivery(41, 1, 0), delivery(42, 2, 0)})});

  // While the page runs that evaluation, events only queue: no main-loop
  // callback, no evaluation.
  for (int n = 1; n <= 500; ++n) sink->emit("room:event", "{\"n\":" + std::to_string(n) + "}");
  EXPECT_EQ(f.backend.turns_queued(), 0u);
  EXPECT_TRUE(f.backend.taken().empty());

  // Once it is done, one main-loop turn hands them over in one evaluation.
  f.backend.finish();
  EXPECT_EQ(f.backend.turns_queued(), 1u);
  f.backend.run_turns();
  std::vector<bridge::PageCall> expected;
  for (int n = 1; n <= 500; ++n) {
    expected.push_back(delivery(41, 1, n));
    expected.push_back(delivery(42, 2, n));
  }
  EXPECT_EQ(f.backend.taken(), std::vector<std::string>{bridge::page_script(expected)});
  f.backend.finish();
  EXPECT_EQ(f.backend.turns_queued(), 0u);
  EXPECT_EQ(f.bridge->queued_bytes(), 0u);
}

TEST(Bridge, AnswersAndChannelMessagesDoNotWaitBehindEventsAndAnAnswerEndsItsEvaluation) {
  Fixture f;
  listen_twice(f);
  f.bridge->emit("room:event", R"({"n":0})");
  f.backend.run_turns();
  f.backend.taken();  // the page is still running this one

  f.bridge->emit("room:event", R"({"n":1})");
  EXPECT_EQ(f.backend.turns_queued(), 0u);
  f.post(R"({"id":7,"cmd":"known","args":{}})");
  f.bridge->emit("room:event", R"({"n":2})");
  f.bridge->channel_sink()->send(5, "3");
  EXPECT_EQ(f.backend.turns_queued(), 1u) << "the answer starts an evaluation at once";
  f.backend.run_turns();
  // Everything in order; the page's code awaiting call 7 runs before event 2.
  EXPECT_EQ(f.backend.taken(),
            (std::vector<std::string>{
                bridge::page_script({delivery(41, 1, 1), delivery(42, 2, 1), resolved(7, "\"done\"")}),
                bridge::page_script({delivery(41, 1, 2), delivery(42, 2, 2), channel(5, "3")})}));
  f.backend.finish();
  f.backend.finish();
  f.backend.finish();
  EXPECT_EQ(f.backend.turns_queued(), 0u);
  EXPECT_EQ(f.bridge->queued_bytes(), 0u);
}

TEST(Bridge, TheQueueBudgetCountsScriptsUntilThePageHasRunThemAndSignalsRoomOnce) {
  Fixture f;
  bridge::DeliveryOptions small;
  small.budget_bytes = 4096;
  f.bridge = std::make_shared<bridge::Bridge>(f.backend, f.permissions, f.plugins, nullptr, small);
  listen_twice(f);
  auto sink = f.bridge->event_sink();

  int signalled = 0;
  sink->when_room([&] { ++signalled; });
  EXPECT_EQ(signalled, 1) << "room now: called at once";

  // A page that never finishes: the queue takes every event (nothing is
  // dropped) and reports no room once the budget is spent.
  const std::string payload = R"({"t":"loot","ts":1,"player_guid":42,"item":190,"count":1})";
  int emitted = 0;
  while (sink->has_room()) {
    sink->emit("room:event", payload);
    ++emitted;
    f.backend.run_turns();
  }
  EXPECT_GE(f.bridge->queued_bytes(), small.budget_bytes);
  EXPECT_LT(f.bridge->queued_bytes(), small.budget_bytes + 4 * payload.size());
  sink->when_room([&] { ++signalled; });
  sink->when_room([&] { ++signalled; });
  sink->emit("room:event", payload);  // a producer that does not wait is still served
  ++emitted;
  f.backend.run_turns();
  EXPECT_EQ(signalled, 1);

  // The page runs the first evaluation (one event); the rest is one more.
  f.backend.finish();
  f.backend.run_turns();
  EXPECT_EQ(signalled, 1) << "still no room while the rest is in the page";
  f.backend.finish();
  EXPECT_EQ(signalled, 3) << "each waiter once";
  EXPECT_EQ(f.bridge->queued_bytes(), 0u);
  auto scripts = f.backend.scripts;
  ASSERT_EQ(scripts.size(), 2u);
  std::size_t delivered = 0;
  for (const auto& s : scripts)
    for (std::size_t at = s.find("[\"event\","); at != std::string::npos; at = s.find("[\"event\",", at + 1))
      ++delivered;
  EXPECT_EQ(delivered, 2u * emitted);
}

TEST(Bridge, PerScriptEvaluationIsOneMainLoopCallbackAndOneEvaluationPerScript) {
  Fixture f;
  bridge::DeliveryOptions per_script;
  per_script.per_script_evaluation = true;
  per_script.budget_bytes = 1;
  f.bridge = std::make_shared<bridge::Bridge>(f.backend, f.permissions, f.plugins, nullptr, per_script);
  listen_twice(f);
  f.backend.posts = 0;
  for (int n = 0; n < 3; ++n) f.bridge->emit("room:event", "{\"n\":" + std::to_string(n) + "}");
  EXPECT_EQ(f.backend.posts, 6);
  f.backend.run_turns();
  std::vector<std::string> one_each;
  for (int n = 0; n < 3; ++n)
    for (auto [handler, id] : {std::pair{41, 1}, std::pair{42, 2}})
      one_each.push_back(bridge::event_script(handler, "room:event", id, "{\"n\":" + std::to_string(n) + "}"));
  EXPECT_EQ(f.backend.taken(), one_each);
  EXPECT_TRUE(f.bridge->event_sink()->has_room()) << "no budget on this path";
}

TEST(Bridge, PluginCommandsRunOnTheRuntime) {
  Fixture f;
  f.post(R"({"id":8,"cmd":"plugin:updater|check","args":{}})");
  ASSERT_TRUE(testing::wait_for([&] {
    std::lock_guard lock(f.backend.mu);
    return !f.backend.scripts.empty();
  }));
  EXPECT_EQ(f.backend.taken(), std::vector<std::string>{R"(window.__QELVARN__.resolve(8,true,{"v":1});)"});
}

// Bytes that are not UTF-8 (a folder name in an error text, a server's text
// in a payload) never keep a call from reaching the page: they arrive as
// U+FFFD, and every script the page gets is UTF-8.
TEST(Bridge, EveryTextReachesThePageAsUtf8) {
  const std::string bad = "at /home/ana/xdg-\xff/Wow.exe \xc3";
  const std::string replaced = "at /home/ana/xdg-\xEF\xBF\xBD/Wow.exe \xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::function<void(bridge::Bridge&)> send;
    std::string script;
  };
  const std::vector<Case> cases = {
      {"an error text", [&](bridge::Bridge& b) { b.answer(4, Err(bad)); },
       "window.__QELVARN__.resolve(4,false,\"" + replaced + "\");"},
      {"a result", [&](bridge::Bridge& b) { b.answer(5, std::string("\"" + bad + "\"")); },
       "window.__QELVARN__.resolve(5,true,\"" + replaced + "\");"},
      {"an event", [&](bridge::Bridge& b) { b.emit("room:error", "\"" + bad + "\""); },
       R"(window.__QELVARN__.event(41,{"event":"room:error","id":1,"payload":")" + replaced + "\"});"},
      {"a channel message", [&](bridge::Bridge& b) { b.channel_sink()->send(6, "\"" + bad + "\""); },
       "window.__QELVARN__.channel(6,\"" + replaced + "\");"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.post(R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"room:error","target":{"kind":"Any"},"handler":41}})");
    f.backend.taken();
    c.send(*f.bridge);
    auto scripts = f.backend.taken();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], c.script);
    EXPECT_TRUE(valid_utf8(scripts[0]));
  }
}

// A reload: the new document numbers its calls and callbacks from 1 again,
// so nothing of the old document may reach it.
TEST(Bridge, ANewDocumentStartsWithNoListenersAndNoPendingCalls) {
  Fixture f;
  std::vector<std::function<void(Reply)>> later;
  f.bridge = std::make_shared<bridge::Bridge>(f.backend, f.permissions, f.plugins, [&](Invocation inv) {
    later.push_back(inv.respond);
    return true;
  });
  f.post(R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"room:event","target":{"kind":"Any"},"handler":1}})");
  f.post(R"({"id":2,"cmd":"slow","args":{}})");
  auto old_channel = f.bridge->channel_sink();
  f.backend.taken();
  // Queued for the old document while it was busy: dropped with it.
  f.backend.held = true;
  f.bridge->emit("room:event", R"({"n":0})");
  f.post(R"({"id":3,"cmd":"slow","args":{}})");
  later.back()(std::string("\"old 3\""));
  EXPECT_GT(f.bridge->queued_bytes(), 0u);

  f.bridge->page_started();
  EXPECT_EQ(f.bridge->listener_count("room:event"), 0u);
  EXPECT_EQ(f.bridge->queued_bytes(), 0u);
  f.backend.run_turns();
  EXPECT_TRUE(f.backend.taken().empty());
  f.backend.held = false;

  // The new document listens and calls with the same numbers.
  f.post(R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"room:event","target":{"kind":"Any"},"handler":1}})");
  f.post(R"({"id":2,"cmd":"slow","args":{}})");
  EXPECT_EQ(f.backend.taken(), std::vector<std::string>{"window.__QELVARN__.resolve(1,true,2);"});
  ASSERT_EQ(later.size(), 3u);
  later[0](std::string("\"old 2\""));         // the old document's call: dropped
  old_channel->send(7, "\"old channel\"");  // the old document's channel: dropped
  f.bridge->emit("room:event", R"({"n":1})");
  later[2](std::string("\"new 2\""));
  EXPECT_EQ(f.backend.taken(),
            (std::vector<std::string>{R"(window.__QELVARN__.event(1,{"event":"room:event","id":2,"payload":{"n":1}});)",
                                      "window.__QELVARN__.resolve(2,true,\"new 2\");"}));
  EXPECT_EQ(f.bridge->queued_bytes(), 0u);
}

// The runtime may never finish what was handed to a document that is gone
// (a web view made anew after its browser process ended): the new document
// waits for none of it, and a completion that still comes late counts for
// nothing, neither as an evaluation that ended nor as bytes that left.
TEST(Bridge, ANewDocumentWaitsForNoEvaluationOfTheOldOne) {
  Fixture f;
  auto listen = [&](int handler) {
    f.post(R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"room:event","target":{"kind":"Any"},"handler":)" +
           std::to_string(handler) + "}}");
  };
  auto event = [](uint64_t handler, uint64_t id, int n) {
    return bridge::page_script({bridge::event_call(handler, "room:event", id, "{\"n\":" + std::to_string(n) + "}")});
  };
  listen(1);
  f.backend.taken();
  f.backend.held = true;
  f.bridge->emit("room:event", R"({"n":0})");
  f.backend.run_turns();
  ASSERT_EQ(f.backend.taken(), std::vector<std::string>{event(1, 1, 0)});  // never finished
  f.backend.held = false;

  f.bridge->page_started();
  EXPECT_EQ(f.bridge->queued_bytes(), 0u);
  listen(5);
  f.backend.taken();
  f.bridge->emit("room:event", R"({"n":1})");
  EXPECT_EQ(f.backend.taken(), std::vector<std::string>{event(5, 2, 1)}) << "the new document's events wait";

  // The new document is busy with one event and another waits; then the
  // old document's evaluation ends after all.
  f.backend.held = true;
  f.bridge->emit("room:event", R"({"n":2})");
  f.backend.run_turns();
  EXPECT_EQ(f.backend.taken(), std::vector<std::string>{event(5, 2, 2)});
  f.bridge->emit("room:event", R"({"n":3})");
  const std::size_t held = f.bridge->queued_bytes();
  EXPECT_EQ(held, 2 * bridge::event_call(5, "room:event", 2, R"({"n":2})").json.size());
  f.backend.finish();  // the old document's, late
  f.backend.run_turns();
  EXPECT_TRUE(f.backend.taken().empty()) << "an event went while the page was still busy";
  EXPECT_EQ(f.bridge->queued_bytes(), held);
  f.backend.finish();  // the new document's
  f.backend.run_turns();
  EXPECT_EQ(f.backend.taken(), std::vector<std::string>{event(5, 2, 3)});
  f.backend.finish();
  EXPECT_EQ(f.bridge->queued_bytes(), 0u);
  f.backend.held = false;
  f.bridge->emit("room:event", R"({"n":4})");
  EXPECT_EQ(f.backend.taken(), std::vector<std::string>{event(5, 2, 4)});
  EXPECT_EQ(f.bridge->queued_bytes(), 0u);
}

// Download progress is a state: while the page is behind, only the newest of
// each download waits, behind whatever was queued before it; the first and
// the last events of a download are ordinary events and always arrive.
TEST(Bridge, ProgressWaitingForABusyPageKeepsOnlyTheNewestOfEachDownload) {
  Fixture f;
  f.post(R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"progress","target":{"kind":"Any"},"handler":41}})");
  f.post(R"({"id":2,"cmd":"plugin:event|listen","args":{"event":"room:event","target":{"kind":"Any"},"handler":42}})");
  f.backend.taken();
  f.backend.held = true;
  auto sink = f.bridge->event_sink();
  sink->emit("progress", R"("a started")");
  f.backend.run_turns();
  EXPECT_EQ(f.backend.taken().size(), 1u);  // the page is busy with this one from here on

  sink->emit_state("progress", "a", R"("a 1")");
  sink->emit("progress", R"("b started")");
  for (int n = 1; n <= 1000; ++n) sink->emit_state("progress", "b", "\"b " + std::to_string(n) + "\"");
  sink->emit("room:event", "7");
  for (int n = 2; n <= 1000; ++n) sink->emit_state("progress", "a", "\"a " + std::to_string(n) + "\"");
  sink->emit("progress", R"("a done")");
  sink->emit_state("progress", "b", R"("b 1001")");
  const std::size_t kept = f.bridge->queued_bytes();

  f.backend.finish();
  f.backend.run_turns();
  auto progress = [](const char* text) { return bridge::event_call(41, "progress", 1, text); };
  EXPECT_EQ(f.backend.taken(),
            std::vector<std::string>{bridge::page_script({progress(R"("b started")"),
                                                          bridge::event_call(42, "room:event", 2, "7"),
                                                          progress(R"("a 1000")"), progress(R"("a done")"),
                                                          progress(R"("b 1001")")})});
  EXPECT_LT(kept, 1000u);
  f.backend.finish();
  EXPECT_EQ(f.bridge->queued_bytes(), 0u);
}

TEST(Bridge, ScriptTextsAreValidJavaScriptLiterals) {
  // U+2028 inside a string must not end the script's line.
  std::string json = "\"a\xE2\x80\xA8" "b\xE2\x80\xA9\"";
  EXPECT_EQ(bridge::resolve_script(1, true, json), "window.__QELVARN__.resolve(1,true,\"a\\u2028b\\u2029\");");
  EXPECT_EQ(bridge::channel_script(5, "{}"), "window.__QELVARN__.channel(5,{});");
  // A single event is the plain call; in a batch the JSON text sits in a
  // single-quoted string: quotes, backslashes and U+2028 escaped.
  EXPECT_EQ(bridge::page_script({bridge::event_call(3, "e", 9, json)}),
            "window.__QELVARN__.event(3,{\"event\":\"e\",\"id\":9,\"payload\":\"a\\u2028b\\u2029\"});");
  std::string tricky = R"("it's \"x\" \\ y")";
  std::string script = bridge::page_script({channel(1, tricky), channel(2, json)});
  EXPECT_NE(script.find(R"(JSON.parse('[["channel",1,"it\'s \\"x\\" \\\\ y"],["channel",2,"a\u2028b\u2029"]]'));)"),
            std::string::npos)
      << script;
}

}  // namespace
}  // namespace qelvarn

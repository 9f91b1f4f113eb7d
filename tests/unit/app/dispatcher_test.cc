// The command dispatcher and the command table: every call is answered
// exactly once, also when a command or a plugin task throws; a name is
// registered once.
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/app_state.h"
#include "app/lib.h"
#include "shell/bridge.h"
#include "test_support.h"

namespace qelvarn {
namespace {

using testing::LogCapture;

// Discards every event, so dispatch_command gets a sink that has no effect.
class NullSink : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

// Posts run at once, one at a time as on a main thread; the page runs every
// script at once.
class RecordingBackend : public bridge::Backend {
 public:
  // A recursive lock lets a posted function post again on the same thread without deadlock, while
  // posts from different threads still run one at a time.
  void post(std::function<void()> fn) override {
    std::lock_guard turn(main_thread);
    fn();
  }
  // Records each script and then completes it at once; done may be empty.
  void evaluate_script(std::string script, std::function<void()> done) override {
    {
      std::lock_guard lock(mu);
      scripts.push_back(std::move(script));
    }
    if (done) done();
  }
  // Window operations are all answered with the JSON text null.
  Reply window_op(std::string_view, const nlohmann::json&) override { return std::string("null"); }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    return scripts;
  }
  std::recursive_mutex main_thread;
  std::mutex mu;
  std::vector<std::string> scripts;
};

// The page, the bridge and the dispatcher over a table of commands that fail
// in every way a body can.
struct Page {
  RecordingBackend backend;
  // Grants exist only for the two plugin names. Both name "main", the label that post() sends with
  // each message.
  PermissionSet permissions{std::map<std::string, std::vector<PermissionGrant>, std::less<>>{
      {"plugin:boom|throws", {PermissionGrant{{"main"}, true}}},
      {"plugin:boom|throws_odd", {PermissionGrant{{"main"}, true}}}}};
  PluginRegistry plugins;
  CommandTable table;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<bridge::Bridge> bridge;

  Page() {
    // The inline command throws synchronously. The task commands throw after a suspension, so
    // their exceptions surface across a resume.
    table.add_inline("inline_throws", [](const Call&) -> Reply { throw std::runtime_error("inline kaput"); });
    table.add_task("task_throws", [](Call) -> rt::Task<Reply> {
      co_await rt::sleep_for(std::chrono::milliseconds(1));
      throw std::runtime_error("task kaput");
    });
    table.add_task("task_throws_odd", [](Call) -> rt::Task<Reply> {
      co_await rt::sleep_for(std::chrono::milliseconds(1));
      // Throws an int, a non-std exception, which is expected to be reported as "unknown
      // exception".
      throw 7;
    });
    table.add_task("blocking_throws", [](Call) -> rt::Task<Reply> {
      // The exception is thrown inside the blocking job and must surface through co_await
      // run_blocking.
      auto job = []() -> Reply { throw std::out_of_range("blocking kaput"); };
      co_return co_await rt::run_blocking(std::move(job));
    });
    table.add_task("task_fine", [](Call) -> rt::Task<Reply> { co_return std::string("1"); });
    plugins.add("plugin:boom|throws", [](PluginCall) -> rt::Task<Reply> {
      co_await rt::sleep_for(std::chrono::milliseconds(1));
      throw std::logic_error("plugin kaput");
    });
    // This lambda has no co_await or co_return, so it is an ordinary function that throws from the
    // call itself instead of from inside a task.
    plugins.add("plugin:boom|throws_odd", [](PluginCall) -> rt::Task<Reply> { throw "odd"; });
    // Non-plugin commands go to dispatch_command with the shared state and a fresh NullSink for
    // each invocation.
    bridge = std::make_shared<bridge::Bridge>(backend, permissions, plugins, [this](Invocation inv) {
      return dispatch_command(table, std::move(inv), state, std::make_shared<NullSink>());
    });
  }
  void post(int id, const std::string& cmd) {
    // cmd is inserted without escaping, so command names here must contain no quote or backslash.
    bridge->handle_message(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":{}})",
                           {"main", true});
  }
};

TEST(Dispatcher, EveryCallIsAnsweredOnceEvenWhenItsCommandThrows) {
  struct Case {
    std::string cmd;
    std::string text;  // the rejection the page gets
  };
  const std::vector<Case> cases = {
      {"inline_throws", "command inline_throws failed: inline kaput"},
      {"task_throws", "command task_throws failed: task kaput"},
      {"task_throws_odd", "command task_throws_odd failed: unknown exception"},
      {"blocking_throws", "command blocking_throws failed: blocking kaput"},
      {"plugin:boom|throws", "command plugin:boom|throws failed: plugin kaput"},
      {"plugin:boom|throws_odd", "command plugin:boom|throws_odd failed: unknown exception"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.cmd);
    Page page;
    LogCapture logs;
    // i = 0 becomes id 1, so every case expects an answer.
    const int id = static_cast<int>(i) + 1;  // 0 asks for no answer
    page.post(id, c.cmd);
    const std::string answer =
        "window.__QELVARN__.resolve(" + std::to_string(id) + ",false," + nlohmann::json(c.text).dump() + ");";
    ASSERT_TRUE(testing::wait_for([&] { return !page.backend.taken().empty(); }));
    // A late second answer would show here.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(page.backend.taken(), std::vector<std::string>{answer});
    std::vector<log::Record> errors;
    for (const auto& r : logs.records())
      if (r.level == log::Level::Error) errors.push_back(r);
    // Exactly one Error record, with target qelvarn_lib::error and a single "error" field that
    // contains the rejection text.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].target, "qelvarn_lib::error");
    ASSERT_EQ(errors[0].fields.size(), 1u);
    EXPECT_EQ(errors[0].fields[0].name, "error");
    EXPECT_NE(errors[0].fields[0].value.find(c.text), std::string::npos);
  }
}

TEST(Dispatcher, AThrowingCommandHoldsUpNoOther) {
  Page page;
  LogCapture logs;
  // Odd ids throw and even ids succeed, all in flight together.
  for (int i = 1; i <= 20; ++i) page.post(i, i % 2 ? "task_throws" : "task_fine");
  ASSERT_TRUE(testing::wait_for([&] { return page.backend.taken().size() == 20; }));
  std::set<std::string> answers;
  for (const auto& s : page.backend.taken()) answers.insert(s);
  // Twenty distinct scripts means no answer is missing or duplicated.
  EXPECT_EQ(answers.size(), 20u);
  for (int i = 2; i <= 20; i += 2)
    EXPECT_EQ(answers.count("window.__QELVARN__.resolve(" + std::to_string(i) + ",true,1);"), 1u) << i;
}

TEST(CommandTable, ANameIsRegisteredOnce) {
  CommandTable table;
  table.add_task("ping_orchestrator", [](Call) -> rt::Task<Reply> { co_return std::string("true"); });
  // Registering an existing name throws std::logic_error, whichever of add_inline or add_task is
  // used.
  EXPECT_THROW(table.add_inline("ping_orchestrator", [](const Call&) -> Reply { return std::string("1"); }),
               std::logic_error);
  EXPECT_THROW(table.add_task("ping_orchestrator", [](Call) -> rt::Task<Reply> { co_return std::string("2"); }),
               std::logic_error);
  EXPECT_EQ(table.size(), 1u);
  // task_fn still being set shows that the first registration, a task, was kept.
  EXPECT_TRUE(table.find("ping_orchestrator")->task_fn);  // the first one stays
}

TEST(CommandTable, TheProgramsTableBuildsWithTheKnownNames) {
  // The program's commands; the table holds no other name.
  const std::set<std::string> all = {
      "login", "logout", "register", "get_gems", "join_room", "get_items", "list_rooms", "start_room",
      "leave_room", "create_room", "get_presets", "save_preset", "toggle_ready", "relaunch_wow", "fetch_glyphs",
      "get_enchants", "update_preset", "delete_preset", "fetch_talents", "fetch_boot_eta", "try_auto_login",
      "get_consumables", "get_current_room", "get_client_status", "ping_orchestrator", "get_current_player",
      "open_client_folder", "fetch_item_tooltip", "get_stored_username", "download_wow_client",
      "fetch_spell_tooltip", "fetch_raid_templates", "get_items_by_entries", "get_orchestrator_url",
      "set_orchestrator_url", "get_user_client_root", "ping_orchestrator_url", "get_client_cache_root",
      "get_default_orchestrator_url"};
  // Guards the literal set against a duplicated entry, which would silently shrink it.
  ASSERT_EQ(all.size(), 39u);
  const CommandTable* table = nullptr;
  // Building the table must not throw; a duplicate name would throw std::logic_error, as the test
  // above shows.
  ASSERT_NO_THROW(table = &command_table());
  // Exactly these: none missing, none added.
  const std::vector<std::string> names = table->names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), all);
  // Equal sizes also prove that names() holds no duplicates.
  EXPECT_EQ(names.size(), all.size());
  // The bounds come from the set: "login" is 5 characters and "get_default_orchestrator_url" is
  // 28.
  for (const auto& name : names) {
    EXPECT_GE(name.size(), 5u);
    EXPECT_LE(name.size(), 28u);
  }
  // The account, service and client commands, each where its group puts it.
  const std::vector<std::string> inline_names = {"get_orchestrator_url", "get_default_orchestrator_url",
                                                 "get_user_client_root", "get_client_cache_root"};
  const std::vector<std::string> task_names = {
      "login", "logout", "register", "try_auto_login", "get_current_player", "get_stored_username",
      "set_orchestrator_url", "ping_orchestrator", "ping_orchestrator_url", "fetch_item_tooltip",
      "fetch_spell_tooltip", "get_client_status", "download_wow_client", "open_client_folder"};
  // Each listed name has exactly one kind of handler set, inline or task, never both.
  for (const auto& name : inline_names) {
    const auto* e = table->find(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_TRUE(e->inline_fn && !e->task_fn) << name;
  }
  for (const auto& name : task_names) {
    const auto* e = table->find(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_TRUE(e->task_fn && !e->inline_fn) << name;
  }
}

}  // namespace
}  // namespace qelvarn

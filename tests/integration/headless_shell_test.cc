// The headless shell as a process: the program's start-up, dispatcher and
// bridge behind the line protocol.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/headless_child.h"
#include "minisign_test_keys.h"
#include "test_support.h"
#include "update_server.h"

namespace qelvarn {
namespace {

using testing::TempDir;

// Filled by finish: every output line parsed as JSON in the order the shell wrote it, plus the
// child's exit code and its ending text; exit_code stays -1 until finish copies the child's value.
struct HeadlessRun {
  std::vector<nlohmann::json> lines;
  int exit_code = -1;
  std::string ending;  // how the process ended (see HeadlessChild::Finished)
};

// The headless shell as a child process with pipes on its standard input
// and output; standard error goes to /dev/null.
class ShellProcess {
 public:
  // A failed start only marks the test as failed and does not throw, so later send and next_line
  // calls still run and report their own failures.
  explicit ShellProcess(const std::map<std::string, std::string>& env) : child_(options(env)) {
    EXPECT_TRUE(child_.started());
  }

  void send(const std::string& text) {
    // A false write means the child's input no longer takes text; the test is marked failed but
    // goes on, so the remaining checks still report.
    if (!child_.write(text)) ADD_FAILURE() << "the headless shell's input is closed";
  }
  // The next output line, or nullopt at the end of the output or after 20 s.
  std::optional<std::string> next_line() {
    // The deadline is absolute and set anew on each call, so every line gets its own 20 s.
    auto line = child_.read_line(testing::HeadlessChild::Clock::now() + std::chrono::seconds(20));
    // A missing line counts as a failure only while the output is still open; at the end of output
    // nullopt is the normal end, so a loop such as while (auto line = p.next_line()) stops
    // quietly.
    if (!line && !child_.output_ended())
      ADD_FAILURE() << "no output line from the headless shell in time";
    return line;
  }
  // Closes standard input, reads every remaining line and waits for the exit.
  HeadlessRun finish() {
    auto done = child_.finish();
    HeadlessRun r;
    // Every remaining line must be valid JSON: parse throws on anything else, which fails the test
    // rather than skipping the line.
    for (const auto& line : done.lines) r.lines.push_back(nlohmann::json::parse(line));
    r.exit_code = done.exit_code;
    r.ending = done.ending;
    return r;
  }

 private:
  // Unlike HeadlessProgram there is no fallback here, so this file only compiles when the build
  // defines QELVARN_HEADLESS_BIN.
  static testing::HeadlessChild::Options options(const std::map<std::string, std::string>& env) {
    testing::HeadlessChild::Options o;
    o.program = QELVARN_HEADLESS_BIN;
    // Variables are passed in the map's key order, and each name appears once because map keys are
    // unique.
    for (const auto& [k, v] : env) o.env.emplace_back(k, v);
    return o;
  }
  testing::HeadlessChild child_;
};

// Starts the headless shell with `env` added, writes `input`, closes standard
// input and collects every output line until the process ends.
HeadlessRun run_headless(const std::string& input, const std::map<std::string, std::string>& env) {
  // The process lives only for this call: finish closes standard input, the shell sees the end of
  // input, and its last lines are collected before it exits.
  ShellProcess p(env);
  p.send(input);
  return p.finish();
}

// Builds one request line, e.g. call(3, "x") gives {"id":3,"cmd":"x","args":{}} and a newline. The
// name is escaped through dump so spaces or quotes stay inside one string. args is pasted in as
// raw text, so tests can send malformed or very deep JSON.
std::string call(int id, const std::string& cmd, const std::string& args = "{}") {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":)" + nlohmann::json(cmd).dump() + R"(,"args":)" + args + "}\n";
}

// Only exact names dispatch: a different case, a trailing space, a prefix, a suffix or an empty
// name all give "Command <name> not found". Plugin commands outside the allowed set give "not
// allowed by ACL" instead. plugin:window|minimize is allowed, and its case expects ok to be JSON
// null.
TEST(HeadlessShell, DispatchMatchesWholeNamesAndAnswersEveryCall) {
  TempDir tmp;
  struct Case {
    std::string cmd;
    nlohmann::json ok;   // expected result, or null when `err` is set
    std::string err;
  } cases[] = {
      {"get_default_orchestrator_url", "https://orch.qelvarn.cloud", ""},
      {"get_orchestrator_url", "http://127.0.0.1:1/base/", ""},
      {"get_user_client_root", testing::program_path(tmp / "clients"), ""},
      {"Login", nullptr, "Command Login not found"},
      {"login ", nullptr, "Command login  not found"},
      {"log_in", nullptr, "Command log_in not found"},
      {"get_orchestrator_ur", nullptr, "Command get_orchestrator_ur not found"},
      {"GET_ORCHESTRATOR_URL", nullptr, "Command GET_ORCHESTRATOR_URL not found"},
      {"abcd", nullptr, "Command abcd not found"},
      {"get_default_orchestrator_urls", nullptr, "Command get_default_orchestrator_urls not found"},
      {"", nullptr, "Command  not found"},
      {"plugin:window|maximize", nullptr, "Command plugin:window|maximize not allowed by ACL"},
      {"plugin:shell|execute", nullptr, "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:window|minimize", nullptr, ""},
  };
  std::string input;
  // Ids start at 1, so case i is answered under id i+1. All calls go in a single write before the
  // input is closed.
  for (size_t i = 0; i < std::size(cases); ++i) input += call(static_cast<int>(i + 1), cases[i].cmd);
  // The orchestrator address comes from the environment, and get_orchestrator_url must return it
  // unchanged, trailing slash included.
  HeadlessRun r = run_headless(input, {{"XDG_CONFIG_HOME", (tmp / "config").string()},
                               {"QELVARN_ORCHESTRATOR_URL", "http://127.0.0.1:1/base/"},
                               {"QELVARN_CLIENT_CACHE_ROOT", (tmp / "clients").string()}});
  EXPECT_EQ(r.exit_code, 0);
  std::map<int, nlohmann::json> answers;
  // Answers are keyed by id, so their order does not matter; if an id repeated, its earlier answer
  // would be replaced and the size check below would fail.
  for (const auto& l : r.lines)
    if (l.contains("id")) answers[l["id"].get<int>()] = l;
  // One answer per call, failed calls included.
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& a = answers[static_cast<int>(i + 1)];
    const auto& c = cases[i];
    // An expected error means the answer carries the exact text and no ok key at all; otherwise ok
    // must be present and equal the expected value, null included.
    if (!c.err.empty()) {
      EXPECT_EQ(a.value("err", ""), c.err) << c.cmd;
      EXPECT_FALSE(a.contains("ok")) << c.cmd;
    } else {
      ASSERT_TRUE(a.contains("ok")) << c.cmd << ": " << a.dump();
      EXPECT_EQ(a["ok"], c.ok) << c.cmd;
    }
  }
  // No config file was written: the address came from the environment.
  EXPECT_FALSE(std::filesystem::exists(tmp / "config" / "com.qelvarn.client" / "config.json"));
}

// get_client_cache_root ignores QELVARN_CLIENT_CACHE_ROOT (set here to tmp/x). Its answer is the
// client-cache folder beside the canonical program file.
TEST(HeadlessShell, ClientCacheRootIsBesideTheProgram) {
  TempDir tmp;
  HeadlessRun r = run_headless(call(1, "get_client_cache_root"), {{"XDG_CONFIG_HOME", (tmp / "config").string()},
                                                          {"QELVARN_CLIENT_CACHE_ROOT", (tmp / "x").string()}});
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0]["ok"],
            testing::program_path(std::filesystem::canonical(testing::program_file()).parent_path() / "client-cache"));
}

TEST(HeadlessShell, CloseRequestAndEndOfInputEndTheProcessWithZero) {
  TempDir tmp;
  // Three ways to end the shell are checked: a close line that is no call, input that ends at
  // once, and the window close call. Each gets a fresh process, and all share tmp's config folder.
  for (std::string input : {std::string("{\"close\":true}\n"), std::string(),
                            call(1, "plugin:window|close", R"({"label":"main"})")}) {
    HeadlessRun r = run_headless(input, {{"XDG_CONFIG_HOME", (tmp / "config").string()}});
    // The ending text in the message shows how the process stopped when the code is not 0.
    EXPECT_EQ(r.exit_code, 0) << input << " (" << r.ending << ")";
  }
}

TEST(HeadlessShell, MalformedLinesAreSkipped) {
  TempDir tmp;
  // Plain text, a JSON array and a call whose id is a string each produce no output line at all,
  // so the only line is the answer to id 4.
  HeadlessRun r = run_headless("not json\n[1]\n{\"id\":\"x\",\"cmd\":\"get_default_orchestrator_url\"}\n" +
                           call(4, "get_default_orchestrator_url"),
                       {{"XDG_CONFIG_HOME", (tmp / "config").string()}});
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0]["id"], 4);
}

TEST(HeadlessShell, ACallIsACallWhateverOtherKeysItCarries) {
  TempDir tmp;
  // Only a line that is no call closes; {"close":false} and the calls that
  // also say "close" leave the process running until the end of input.
  HeadlessRun r = run_headless(
      R"({"id":1,"cmd":"get_default_orchestrator_url","args":{},"close":true})"
      "\n{\"close\":false}\n"
      R"({"close":"yes","id":2,"cmd":"get_default_orchestrator_url"})"
      "\n" + call(3, "get_default_orchestrator_url"),
      {{"XDG_CONFIG_HOME", (tmp / "config").string()}});
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.lines.size(), 3u);
  // The close key on the first and second calls changes nothing: each is answered like the plain
  // third call.
  for (int id = 1; id <= 3; ++id) {
    EXPECT_EQ(r.lines[id - 1]["id"], id);
    EXPECT_EQ(r.lines[id - 1]["ok"], "https://orch.qelvarn.cloud");
  }
}

TEST(HeadlessShell, OverDeepLinesAreRefusedWithTheReadersText) {
  TempDir tmp;
  // 100000 levels of nesting, which the shell's reader refuses with "recursion limit exceeded".
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // An id before the deep part (1 and 4) and one after it (2) are both answered with the reader's
  // text. The third line, with no id, gets no answer. The fourth is never closed and is still
  // answered. The shell then goes on to answer id 5 normally.
  const std::string input = R"({"id":1,"cmd":"plugin:updater|check","args":{"x":)" + deep + "}}\n" +
                            R"({"cmd":"get_default_orchestrator_url","args":)" + deep + R"(,"id":2})" + "\n" +
                            R"({"cmd":"get_default_orchestrator_url","args":)" + deep + "}\n" +  // no id: dropped
                            R"({"id":4,"cmd":"x","args":)" + std::string(100000, '[') + "\n" +   // cut short
                            call(5, "get_default_orchestrator_url");
  HeadlessRun r = run_headless(input, {{"XDG_CONFIG_HOME", (tmp / "config").string()}});
  EXPECT_EQ(r.exit_code, 0);
  // Three error answers and the normal answer to id 5.
  ASSERT_EQ(r.lines.size(), 4u);
  EXPECT_EQ(r.lines[0], nlohmann::json({{"id", 1}, {"err", "recursion limit exceeded"}}));
  EXPECT_EQ(r.lines[1], nlohmann::json({{"id", 2}, {"err", "recursion limit exceeded"}}));
  EXPECT_EQ(r.lines[2], nlohmann::json({{"id", 4}, {"err", "recursion limit exceeded"}}));
  EXPECT_EQ(r.lines[3]["id"], 5);
  EXPECT_EQ(r.lines[3]["ok"], "https://orch.qelvarn.cloud");
}

TEST(HeadlessShell, UpdaterProgressArrivesAsChannelLines) {
  TempDir tmp;
  // A local server serves the update manifest and the download. The payload is signed with a
  // freshly generated key pair whose public half reaches the shell through QELVARN_UPDATE_PUBKEY.
  testing::UpdateServer server;
  testing::MinisignKeyPair key = testing::MinisignKeyPair::generate();
  // Large enough that the test can require at least one Progress line between Started and
  // Finished.
  const std::string payload(300000, 'u');
  nlohmann::json manifest = {
      {"version", "99.0.0"},
      {"notes", "Corrections du lobby"},
      {"pub_date", "2026-12-01T00:00:00Z"},
      {"platforms",
       {{"linux-x86_64", {{"url", server.url("/dl/qelvarn")}, {"signature", key.sign_base64(payload)}}},
        {"windows-x86_64", {{"url", server.url("/dl/qelvarn")}, {"signature", key.sign_base64(payload)}}}}}};
  server.set("/latest.json", {200, manifest.dump()});
  server.set("/dl/qelvarn", {200, payload});

  // A ShellProcess is kept open, unlike run_headless, because the download call needs the rid from
  // the check's answer.
  ShellProcess p({{"XDG_CONFIG_HOME", (tmp / "config").string()},
                     {"QELVARN_UPDATE_ENDPOINT", server.url("/latest.json")},
                     {"QELVARN_UPDATE_PUBKEY", key.public_key_base64()}});
  p.send(call(1, "plugin:updater|check"));
  auto checked = p.next_line();
  ASSERT_TRUE(checked);
  auto found = nlohmann::json::parse(*checked);
  ASSERT_TRUE(found.contains("ok")) << *checked;
  ASSERT_TRUE(found["ok"].is_object()) << *checked;
  // The rid is copied from the check result as JSON. onEvent 7 is the channel number that every
  // progress line must carry.
  p.send(call(2, "plugin:updater|download", R"({"rid":)" + found["ok"]["rid"].dump() + R"(,"onEvent":7})"));

  std::vector<nlohmann::json> channel;
  nlohmann::json answer;
  // Channel lines arrive before the answer to call 2. The loop gathers them until the first line
  // without "channel", which is taken as the answer; if output ends first, answer stays null and
  // the id check fails.
  while (auto line = p.next_line()) {
    auto v = nlohmann::json::parse(*line);
    if (v.contains("channel")) {
      channel.push_back(v);
      continue;
    }
    answer = v;
    break;
  }
  EXPECT_EQ(answer.value("id", 0), 2) << answer.dump();
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  // Started, at least one Progress, and Finished.
  ASSERT_GE(channel.size(), 3u);
  for (const auto& m : channel) EXPECT_EQ(m["channel"], 7);
  EXPECT_EQ(channel.front()["payload"]["event"], "Started");
  EXPECT_EQ(channel.back()["payload"], nlohmann::json({{"event", "Finished"}}));
  size_t received = 0;
  // Every line between the first and the last must be Progress, and their chunkLength values must
  // add up to the 300000 payload bytes.
  for (size_t i = 1; i + 1 < channel.size(); ++i) {
    EXPECT_EQ(channel[i]["payload"]["event"], "Progress");
    received += channel[i]["payload"]["data"]["chunkLength"].get<size_t>();
  }
  EXPECT_EQ(received, payload.size());
  // finish closes the input, after which the shell must exit with 0.
  EXPECT_EQ(p.finish().exit_code, 0);
}

// libcurl is opened when the program first needs it, not by the loader: an
// installation whose libcurl cannot be loaded ends the program with the
// library's name and the loader's reason, not with a crash or a silent exit.
TEST(HeadlessShell, AnUnusableLibcurlEndsTheProgramSayingWhy) {
  // Only the Linux loader resolves libcurl through LD_LIBRARY_PATH; the Windows program has it
  // linked in.
  if (testing::kWindowsProgram) GTEST_SKIP() << "the Linux loader's libcurl: the Windows program links libcurl in";
  TempDir tmp;
  std::filesystem::create_directories(tmp / "lib");
  // A file with the library's name but not a library. LD_LIBRARY_PATH below makes the loader look
  // in tmp/lib for it.
  testing::write_file(tmp / "lib" / "libcurl.so.4", "not a library");
  testing::HeadlessChild::Options o;
  o.program = QELVARN_HEADLESS_BIN;
  o.env = {{"XDG_CONFIG_HOME", (tmp / "config").string()}, {"LD_LIBRARY_PATH", (tmp / "lib").string()}};
  // Standard error goes to a file so the message can be read after the exit.
  o.log_file = tmp / "stderr.txt";
  testing::HeadlessChild child(o);
  ASSERT_TRUE(child.started());
  child.write(call(1, "get_default_orchestrator_url"));
  auto done = child.finish();
  EXPECT_EQ(done.exit_code, 101);
  const std::string err = testing::read_file(tmp / "stderr.txt");
  // The message must name the library, and the next check requires the path it was found under in
  // tmp/lib.
  EXPECT_NE(err.find("libcurl.so.4 cannot be used"), std::string::npos) << err;
  EXPECT_NE(err.find("lib/libcurl.so.4"), std::string::npos) << err;
}

}  // namespace
}  // namespace qelvarn

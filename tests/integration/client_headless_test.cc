// The client commands end to end through the headless shell: status, a zip
// client downloaded from a local server and extracted, a RAR download that
// stops for the user, and the folder opener.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "state/app_identity.h"
#include "integration/program_form.h"
#include "test_support.h"
#include "unit/archive_tools.h"
#include "unit/tiny_http_server.h"

// The child's environment is built from this process's own, which POSIX exposes through environ.
extern char** environ;

namespace qelvarn {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

#ifdef QELVARN_HEADLESS_BIN

// The headless shell as a child with its standard input and output piped.
class Headless {
 public:
  // Started in `working_dir` when given, otherwise in the test's own.
  explicit Headless(const std::vector<std::string>& overrides, const fs::path& working_dir = {}) {
    // The settings in the program's form ("NAME=value").
    std::vector<testing::EnvChange> changes;
    // Each override splits at its first '=', so a value may itself hold '=', and
    // "QELVARN_CLIENT_ROOT=" gives an empty value.
    for (const auto& o : overrides) changes.emplace_back(o.substr(0, o.find('=')), o.substr(o.find('=') + 1));
    std::vector<std::string> env_overrides;
    // A value that program_env leaves unset is still passed on, as "NAME=" with nothing after it.
    for (const auto& [k, v] : testing::program_env(std::move(changes))) env_overrides.push_back(k + "=" + v.value_or(""));
    // Both pipes are close-on-exec, so the child keeps none of the parent's ends. The dup2 actions
    // give it descriptors 0 and 1, which do not inherit that flag.
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // Standard error goes to /dev/null, so only protocol lines reach the output pipe.
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // addchdir_np is a glibc extension; without a folder the child starts in the test's own
    // folder.
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, working_dir.c_str());
    std::vector<std::string> env;
    // An inherited variable is dropped when an override has the same name. Names are compared with
    // their '=', so "PATH=" does not match "PATHEXT=…".
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      bool replaced = false;
      for (const auto& o : env_overrides)
        if (kv.substr(0, kv.find('=') + 1) == o.substr(0, o.find('=') + 1)) replaced = true;
      if (!replaced) env.push_back(kv);
    }
    for (const auto& o : env_overrides) env.push_back(o);
    std::vector<char*> envp;
    // envp points into the strings of env, which stay alive until posix_spawn returns.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = QELVARN_HEADLESS_BIN;
    char* argv[] = {bin.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes the child's ends, so a read sees end of file once the child exits, and
    // closing to_ later gives the child end of input.
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  // Closing standard input asks the child to finish. It gets up to 500 checks 10 ms apart, five
  // seconds in all, before SIGKILL, and is reaped either way.
  ~Headless() {
    close(to_);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    close(from_);
  }

  // Sends a call and collects every line up to its answer.
  nlohmann::json call(int id, const std::string& cmd, nlohmann::json args) {
    send(id, cmd, std::move(args));
    return answer(id, cmd);
  }
  // Sends a call without reading anything.
  void send(int id, const std::string& cmd, nlohmann::json args) {
    // Each call is one JSON object on one line, holding id, cmd and args.
    std::string line = nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump() + "\n";
    EXPECT_EQ(write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // Collects every line up to the answer of call `id`.
  nlohmann::json answer(int id, const std::string& cmd) {
    // Event lines are kept in events in arrival order, and answers to other ids are dropped. End
    // of output or the 60-second limit ends the wait with a failure and an empty result.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      auto msg = next_line(end);
      if (!msg) break;
      if (msg->contains("event")) events.push_back(*msg);
      else if (msg->value("id", -1) == id) return *msg;
    }
    ADD_FAILURE() << "no answer to " << cmd;
    return {};
  }

  // Not cleared between calls; a test clears it to see a single call's events.
  std::vector<nlohmann::json> events;

 private:
  // Returns the next line that parses as JSON, skipping those that don't. Returns nullopt on end
  // of file, on a read error, or when end passes without a complete line.
  std::optional<nlohmann::json> next_line(std::chrono::steady_clock::time_point end) {
    while (true) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded()) return j;
        continue;
      }
      // The remaining time is recomputed on each pass, so many short reads still stop at end.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char chunk[65536];
      // Reads up to 64 KiB at a time; a partial line stays in buf_ until its newline arrives.
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = 0;
  int to_ = -1, from_ = -1;
  std::string buf_;
};

TEST(ClientHeadless, StatusDownloadsAndFolders) {
  TempDir dir;
  testing::TinyHttpServer server;
  // A zip client behind a redirect, and a RAR.
  fs::path src = dir / "src";
  testing::write_file(src / "Client" / "Wow.exe", std::string(200000, 'w'));
  testing::write_file(src / "Client" / "Data" / "enUS" / "base.mpq", "mpq");
  ASSERT_EQ(testing::run_tool({"zip", "-qr", (dir / "client.zip").string(), "Client"}, src), 0);
  // /short answers 302 to /client.zip, so the download has to follow a redirect.
  server.route("/short", testing::Route{302, "", {}, true, -1, "/client.zip"});
  server.route("/client.zip", testing::Route{200, "", dir / "client.zip"});
  // The route path is encoded, so the request must send the space as %20.
  server.route("/tbc/World%20of%20Warcraft.rar", testing::Route{200, std::string(100000, 'r')});
  // A stand-in file browser.
  testing::write_file(dir / "bin" / "xdg-open", "#!/bin/sh\necho \"$1\" >> \"" + (dir / "opened").string() + "\"\n");
  fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);

  // On Windows the program looks for explorer in its working folder before
  // the system's: the stand-in game, started there as explorer.exe, records
  // its arguments in games.log.
  fs::path working_dir;
#if defined(QELVARN_HEADLESS_WINDOWS) && defined(QELVARN_STANDIN_GAME)
  working_dir = dir / "explorer-stand-in";
  fs::create_directories(working_dir);
  fs::copy_file(QELVARN_STANDIN_GAME, working_dir / "explorer.exe");
#endif

  fs::path users = dir / "users";
  // The cache root is the test's users folder, so every client folder, archive and status path
  // lands below it.
  Headless shell({"XDG_CONFIG_HOME=" + (dir / "xdg").string(), "HOME=" + dir.path().string(),
                  "QELVARN_CLIENT_CACHE_ROOT=" + users.string(), "QELVARN_CLIENT_ROOT=",
                  "QELVARN_ORCHESTRATOR_URL=http://127.0.0.1:1", "QELVARN_CLIENT_URL_WOTLK=" + server.url("/short"),
                  "QELVARN_CLIENT_URL_TBC=" + server.url("/tbc/World%20of%20Warcraft.rar"),
                  "PATH=" + (dir / "bin").string() + ":" + std::getenv("PATH")},
                 working_dir);

  auto status = shell.call(1, "get_client_status", nlohmann::json::object());
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  std::vector<std::string> order;
  for (const auto& s : status["ok"]) {
    order.push_back(s["expansion"]);
    EXPECT_EQ(s["present"], false);
  }
  // Status lists the four expansions in this fixed order, including vanilla and cataclysm, which
  // have no URL here.
  EXPECT_EQ(order, (std::vector<std::string>{"wotlk", "tbc", "vanilla", "cataclysm"}));
  EXPECT_EQ(status["ok"][0]["path"], testing::program_path(users / "wotlk"));

  auto zip = shell.call(2, "download_wow_client", {{"expansion", "wotlk"}});
  ASSERT_TRUE(zip.contains("ok")) << zip.dump();
  EXPECT_TRUE(zip["ok"].is_null());
  std::vector<std::string> states;
  for (const auto& e : shell.events) {
    EXPECT_EQ(e["event"], "client:download_progress");
    states.push_back(e["payload"]["state"]);
  }
  // The last two events must be extracting and done, after at least one earlier progress event.
  ASSERT_GE(states.size(), 4u);
  EXPECT_EQ(states.front(), "downloading");
  EXPECT_EQ(states[states.size() - 2], "extracting");
  EXPECT_EQ(states.back(), "done");
  // The zip holds Client/Wow.exe, yet Wow.exe lands directly in users/wotlk: the archive's single
  // top folder is not kept.
  EXPECT_TRUE(fs::is_regular_file(users / "wotlk" / "Wow.exe"));
  EXPECT_FALSE(fs::exists(users / "wow-wotlk-download.tmp"));

  status = shell.call(3, "get_client_status", nlohmann::json::object());
  EXPECT_EQ(status["ok"][0]["present"], true);

  // Cleared, so events then holds only the tbc call's lines.
  shell.events.clear();
  auto rar = shell.call(4, "download_wow_client", {{"expansion", "tbc"}});
  ASSERT_TRUE(rar.contains("ok")) << rar.dump();
  ASSERT_FALSE(shell.events.empty());
  // A RAR is not extracted. The last event hands over to the user, and the archive stays in users
  // with all 100000 bytes.
  EXPECT_EQ(shell.events.back()["payload"]["state"], "rar_manual");
  EXPECT_EQ(fs::file_size(users / "wow-tbc-client.rar"), 100000u);

  auto unknown = shell.call(5, "download_wow_client", {{"expansion", "vanilla"}});
  // vanilla has no URL in this environment, so its download is refused with this text.
  EXPECT_EQ(unknown["err"], "expansion vanilla not yet supported (no URL configured)");
  auto missing = shell.call(6, "download_wow_client", nlohmann::json::object());
  EXPECT_EQ(missing["err"],
            "invalid args `expansion` for command `download_wow_client`: command download_wow_client missing required key expansion");

  // The folder opener gets the folder as its one argument.
  auto opened = shell.call(7, "open_client_folder", {{"expansion", "vanilla"}});
  EXPECT_TRUE(opened.contains("ok")) << opened.dump();
  if (testing::kWindowsProgram) {
    const fs::path log = working_dir / "games.log";
    // The program writes "exit " when it ends, so waiting for that means the argument lines are
    // complete.
    EXPECT_TRUE(testing::wait_for([&] { return testing::read_file(log).find("exit ") != std::string::npos; }));
    const std::string text = testing::read_file(log);
    EXPECT_NE(text.find("\nargs 1\narg 1 " + testing::program_path(users / "vanilla") + "\n"), std::string::npos)
        << text;
  } else {
    EXPECT_TRUE(testing::wait_for([&] { return fs::exists(dir / "opened"); }));
    // The file holds exactly one line: the folder path in native form.
    EXPECT_EQ(testing::read_file(dir / "opened"), (users / "vanilla").string() + "\n");
  }
  auto refused = shell.call(8, "open_client_folder", {{"expansion", "../x"}});
  // An expansion that is not a plain folder name, such as "../x", is refused with this text.
  EXPECT_EQ(refused["err"], "invalid client folder name: ../x");
}

// A reader that falls behind during a long download (standard output not
// read): progress waits as a state, only the newest kept, so the lines
// waiting stay few; the first and the last event and the answer all arrive,
// in order.
TEST(ClientHeadless, ProgressForAReaderThatFallsBehindKeepsOnlyTheNewest) {
  TempDir dir;
  testing::TinyHttpServer server;
  // At least this many pieces of at most 16 KiB reach the writer.
  constexpr std::uintmax_t kSize = 48u << 20;
  // 48 MiB / 16 KiB = 3072 pieces, so fewer than 1536 events means progress was coalesced.
  constexpr std::uintmax_t kPieces = kSize / (16u << 10);
  // A sparse 48 MiB file of zeros, served as the tbc RAR.
  testing::write_file(dir / "big.rar", "");
  fs::resize_file(dir / "big.rar", kSize);
  server.route("/big.rar", testing::Route{200, "", dir / "big.rar"});
  fs::path users = dir / "users";
  Headless shell({"XDG_CONFIG_HOME=" + (dir / "xdg").string(), "HOME=" + dir.path().string(),
                  "QELVARN_CLIENT_CACHE_ROOT=" + users.string(), "QELVARN_CLIENT_ROOT=",
                  "QELVARN_ORCHESTRATOR_URL=http://127.0.0.1:1", "QELVARN_CLIENT_URL_TBC=" + server.url("/big.rar")});

  // The call is sent without reading, so the output pipe fills while the download runs.
  shell.send(1, "download_wow_client", {{"expansion", "tbc"}});
  const fs::path archive = users / "wow-tbc-client.rar";
  // The file reaching full size shows the download goes on even though nobody reads the progress
  // lines.
  ASSERT_TRUE(testing::wait_for(
      [&] {
        std::error_code ec;
        return fs::file_size(archive, ec) == kSize;
      },
      std::chrono::seconds(60)));
  // Extra time for the remaining lines to be queued before reading begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  auto done = shell.answer(1, "download_wow_client");
  ASSERT_TRUE(done.contains("ok")) << done.dump();
  ASSERT_GE(shell.events.size(), 3u);
  EXPECT_EQ(shell.events.front()["payload"]["message"], "Connexion au serveur…");
  EXPECT_EQ(shell.events.back()["payload"]["state"], "rar_manual");
  // The newest progress event before rar_manual already counts all 48 MiB.
  const auto& newest = shell.events[shell.events.size() - 2]["payload"];
  EXPECT_EQ(newest["state"], "downloading");
  EXPECT_EQ(newest["bytes_done"], kSize);
  std::uint64_t last = 0;
  // Every event between the first and the last is progress, with non-decreasing byte counts.
  for (std::size_t i = 1; i + 1 < shell.events.size(); ++i) {
    const auto& p = shell.events[i]["payload"];
    EXPECT_EQ(p["state"], "downloading");
    EXPECT_GE(p["bytes_done"].get<std::uint64_t>(), last);
    last = p["bytes_done"];
  }
  EXPECT_LT(shell.events.size(), kPieces / 2) << "progress lines were not coalesced";
}

// With the default client folder, the settings folder is made on the way to
// the client: before any sign-in, by a download or by the folder opener. It
// holds the session later, so it is owner-only whichever came first.
TEST(ClientHeadless, SettingsFolderMadeByClientCommandsIsOwnerOnly) {
  if (testing::kWindowsProgram) GTEST_SKIP() << "POSIX modes: Windows folders carry access lists, not modes";
  TempDir dir;
  testing::TinyHttpServer server;
  fs::path src = dir / "src";
  testing::write_file(src / "Client" / "Wow.exe", "MZ");
  testing::write_file(src / "Client" / "Data" / "enUS" / "base.mpq", "mpq");
  ASSERT_EQ(testing::run_tool({"zip", "-qr", (dir / "client.zip").string(), "Client"}, src), 0);
  server.route("/client.zip", testing::Route{200, "", dir / "client.zip"});
  testing::write_file(dir / "bin" / "xdg-open", "#!/bin/sh\nexit 0\n");
  fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);

  struct Case {
    const char* cmd;
    nlohmann::json args;
    const char* made;  // below the settings folder
  };
  const Case cases[] = {{"download_wow_client", {{"expansion", "wotlk"}}, "client-cache/wotlk/Wow.exe"},
                        {"open_client_folder", {{"expansion", "tbc"}}, "client-cache/tbc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    // Each case gets its own config folder, so the command under test is the one that makes the
    // settings folder.
    const fs::path xdg = dir / (std::string("xdg-") + c.cmd);
    const fs::path settings = xdg / std::string(kAppIdentifier);
    {
      // An empty client cache root means the default, which lies in the settings folder as
      // client-cache.
      Headless shell({"XDG_CONFIG_HOME=" + xdg.string(), "HOME=" + dir.path().string(), "QELVARN_CLIENT_CACHE_ROOT=",
                      "QELVARN_CLIENT_ROOT=", "QELVARN_ORCHESTRATOR_URL=http://127.0.0.1:1",
                      "QELVARN_CLIENT_URL_WOTLK=" + server.url("/client.zip"),
                      "PATH=" + (dir / "bin").string() + ":" + std::getenv("PATH")});
      auto reply = shell.call(1, c.cmd, c.args);
      ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    }
    // The shell's block has ended, so the child has exited before the folder is checked.
    EXPECT_TRUE(fs::exists(settings / c.made));
    // Masking with 07777 keeps the permission and set-id bits; the folder must be exactly 0700.
    EXPECT_EQ(testing::mode_of(settings) & 07777, 0700u);
  }
}

#else
// Without the shell, the same three test names still run and are reported as skipped.
TEST(ClientHeadless, StatusDownloadsAndFolders) { GTEST_SKIP() << "the headless shell is not built"; }
TEST(ClientHeadless, ProgressForAReaderThatFallsBehindKeepsOnlyTheNewest) { GTEST_SKIP() << "the headless shell is not built"; }
TEST(ClientHeadless, SettingsFolderMadeByClientCommandsIsOwnerOnly) { GTEST_SKIP() << "the headless shell is not built"; }
#endif

}  // namespace
}  // namespace qelvarn

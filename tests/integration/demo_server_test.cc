// The demonstration orchestrator that `scripts/run --demo` starts: it comes
// up with its seeded world, the program signs in to it as the demo player and
// sees rooms, presets and catalogs, and it ends when its input closes.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "integration/headless_program.h"
#include "test_support.h"

namespace qelvarn {
namespace {

#ifdef QELVARN_DEMO_BIN
class DemoServer {
 public:
  DemoServer() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string bin = QELVARN_DEMO_BIN;
    char* argv[] = {bin.data(), nullptr};
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~DemoServer() {
    close_input();
    if (pid_ > 0 && wait_exit(std::chrono::seconds(5)) < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(from_);
  }

  // The address from the first line ("listening http://127.0.0.1:PORT").
  std::string address() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(from_, &c, 1) != 1) break;
      if (c == '\n') break;
      line.push_back(c);
    }
    const std::string prefix = "listening ";
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
  }
  void close_input() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }
  // The exit status, or -1 when it is still running at the deadline.
  int wait_exit(std::chrono::milliseconds limit) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      usleep(10000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

TEST(DemoServer, ServesItsWorldToTheProgramAndEndsWithItsInput) {
  DemoServer demo;
  const std::string url = demo.address();
  ASSERT_FALSE(url.empty());

  testing::TempDir home;
  {
    testing::HeadlessProgram program(home.path(), {"QELVARN_ORCHESTRATOR_URL=" + url});
    auto login = program.call("login", {{"username", "demo"}, {"password", "demo"}});
    ASSERT_TRUE(login.ok) << login.err.value_or("timed out");
    EXPECT_EQ(login.value()["display_name"], "Aldric");

    auto presets = program.call("get_presets", nlohmann::json::object());
    ASSERT_TRUE(presets.ok) << presets.err.value_or("timed out");
    EXPECT_GE(presets.value().size(), 2u);
    // Every preset is dressed from the catalog: its items are found, its
    // talent string fits its expansion's trees, and wotlk ones carry glyphs.
    for (const auto& p : presets.value()) {
      SCOPED_TRACE(p.value("name", ""));
      const std::string expansion = p["expansion"];
      ASSERT_FALSE(p["gear"].empty());
      nlohmann::json entries = nlohmann::json::array();
      for (const auto& g : p["gear"]) entries.push_back(g["item_entry"]);
      auto found = program.call("get_items_by_entries", {{"itemEntries", entries}, {"expansion", expansion}});
      ASSERT_TRUE(found.ok) << found.err.value_or("timed out");
      EXPECT_EQ(found.value().size(), entries.size());
      auto talents = program.call("fetch_talents", {{"expansion", expansion}});
      ASSERT_TRUE(talents.ok) << talents.err.value_or("timed out");
      const nlohmann::json catalog = talents.value();
      std::size_t count = 0;
      for (const auto& tree : catalog["classes"][std::to_string(p["class"].get<int>())]["trees"])
        count += tree["talents"].size();
      ASSERT_TRUE(p["talents"].is_string());
      EXPECT_EQ(p["talents"].get<std::string>().size(), count);
      EXPECT_FALSE(p["consumables"].empty());
      EXPECT_EQ(p["glyphs"].is_object(), expansion == "wotlk");
    }

    // The talents of every expansion that a room of the demo uses.
    auto rooms = program.call("list_rooms", nlohmann::json::object());
    ASSERT_TRUE(rooms.ok) << rooms.err.value_or("timed out");
    std::set<std::string> expansions;
    for (const auto& r : rooms.value()) expansions.insert(r["expansion"].get<std::string>());
    EXPECT_TRUE(expansions.count("vanilla")) << "the demo has a classic room";
    for (const auto& e : expansions) {
      auto talents = program.call("fetch_talents", {{"expansion", e}});
      EXPECT_TRUE(talents.ok) << e << ": " << talents.err.value_or("timed out");
    }

    auto items = program.call("get_items", {{"expansion", "wotlk"}});
    ASSERT_TRUE(items.ok) << items.err.value_or("timed out");
    EXPECT_FALSE(items.value().empty());
  }

  demo.close_input();
  EXPECT_EQ(demo.wait_exit(std::chrono::seconds(10)), 0);
}

// `scripts/run --demo` points the program's update check at the demo server:
// it answers as a server that has no newer version, so the check finds
// nothing and logs no error.
TEST(DemoServer, AnswersTheUpdateCheckAsAServerWithNoNewerVersion) {
  DemoServer demo;
  const std::string url = demo.address();
  ASSERT_FALSE(url.empty());
  testing::TempDir home;
  {
    testing::HeadlessProgram program(
        home.path(), {"QELVARN_ORCHESTRATOR_URL=" + url, "QELVARN_UPDATE_ENDPOINT=" + url + "/no-updates"});
    auto checked = program.call("plugin:updater|check");
    EXPECT_EQ(checked.ok, std::optional<std::string>("null")) << checked.err.value_or("timed out");
    EXPECT_EQ(program.log_text().find("ERROR"), std::string::npos) << program.log_text();
  }
  demo.close_input();
  EXPECT_EQ(demo.wait_exit(std::chrono::seconds(10)), 0);
}
#endif

}  // namespace
}  // namespace qelvarn

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "minisign_test_keys.h"
#include "test_support.h"
#include "update_server.h"

// Read by run() to pass the test's own environment on to the probe.
extern char** environ;

namespace qelvarn {
namespace {

namespace fs = std::filesystem;
using testing::MinisignKeyPair;
using testing::UpdateServer;

// The new "program": records how it was started, and whether the socket the
// old run held is open in it.
const std::string kStandIn =
    "#!/bin/sh\n"
    "{ echo \"$0\"; for a in \"$@\"; do echo \"$a\"; done;\n"
    "  if [ -n \"$QELVARN_PROBE_SOCKET_FD\" ] && [ -e \"/proc/$$/fd/$QELVARN_PROBE_SOCKET_FD\" ]; then\n"
    "    echo \"socket $QELVARN_PROBE_SOCKET_FD inherited\"; else echo \"no socket inherited\"; fi\n"
    "} > \"$QELVARN_PROBE_MARKER\"\n";

struct ProbeRun {
  int status = -1;  // exit status, or -1 when it did not end normally in time
};

class UpdaterRestartTest : public ::testing::Test {
 protected:
  // The probe is copied in as "qelvarn", and its bytes are kept in original so that refused
  // updates can be compared against them.
  void SetUp() override {
    program = dir / "qelvarn";
    fs::copy_file(QELVARN_UPDATER_PROBE_BIN, program);
    fs::permissions(program, fs::perms(0755));
    original = testing::read_file(program);
    marker = dir / "marker";
  }

  // The manifest at /latest.json points at /dl/qelvarn on the same server. The signature is taken
  // as given, so cases can pair it with other bytes or another key.
  void publish(const std::string& version, const std::string& payload, const std::string& signature) {
    nlohmann::json m = {{"version", version},
                        {"notes", "notes"},
                        {"pub_date", "2026-12-01T00:00:00Z"},
                        {"platforms", {{"linux-x86_64", {{"url", server.url("/dl/qelvarn")}, {"signature", signature}}}}}};
    server.set("/latest.json", {200, m.dump()});
    server.set("/dl/qelvarn", {200, payload});
  }

  // Runs the copy in the temporary folder with two arguments of its own.
  ProbeRun run(const std::string& pubkey) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      // Inherited QELVARN_UPDATE_ and QELVARN_PROBE_ variables are dropped, so only the three set
      // below reach the probe.
      if (!v.starts_with("QELVARN_UPDATE_") && !v.starts_with("QELVARN_PROBE_")) env_text.emplace_back(v);
    }
    env_text.push_back("QELVARN_UPDATE_ENDPOINT=" + server.url("/latest.json"));
    env_text.push_back("QELVARN_UPDATE_PUBKEY=" + pubkey);
    env_text.push_back("QELVARN_PROBE_MARKER=" + marker.string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program.string(), a1 = "--probe", a2 = "two words";
    char* argv[] = {path.data(), a1.data(), a2.data(), nullptr};
    pid_t pid = 0;
    // If the spawn fails, the default status of -1 is returned.
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return {};
    int status = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 20 ms for up to 60 s; on timeout the child is killed and reaped, and -1 is
    // returned.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  testing::TempDir dir;
  fs::path program, marker;
  std::string original;
  UpdateServer server;
  MinisignKeyPair key = MinisignKeyPair::generate();
};

TEST_F(UpdaterRestartTest, ReplacesItsOwnFileAndRestartsIntoIt) {
  // Both rounds share the fixture, so marker and program are reset before each one.
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
    fs::remove(marker);
    fs::remove(program);
    fs::copy_file(QELVARN_UPDATER_PROBE_BIN, program);
    publish("99.0.0", kStandIn, key.sign_base64(kStandIn, prehashed));
    ProbeRun r = run(key.public_key_base64());
    ASSERT_EQ(r.status, 0) << "the stand-in ends with 0 once it has run";
    EXPECT_EQ(testing::read_file(program), kStandIn);
    EXPECT_TRUE((fs::status(program).permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(testing::read_file(marker), program.string() + "\n--probe\ntwo words\nno socket inherited\n")
        << "restarted from the same file with the same arguments, and without the old run's descriptors";
  }
}

TEST_F(UpdaterRestartTest, RefusedUpdatesLeaveTheProgramAsItWas) {
  // The signature covers kStandIn, not these bytes.
  std::string tampered = kStandIn + "echo tampered\n";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string pubkey;
    int status;
  };
  MinisignKeyPair other = MinisignKeyPair::generate();
  // The expected statuses are the probe's exit codes: 4 download refused, 3 no newer version, 2
  // check failed.
  const Case cases[] = {
      {"tampered file", [&] { publish("99.0.0", tampered, key.sign_base64(kStandIn)); }, key.public_key_base64(), 4},
      {"signed by another key", [&] { publish("99.0.0", kStandIn, other.sign_base64(kStandIn)); }, key.public_key_base64(), 4},
      {"older version", [&] { publish("0.0.1", kStandIn, key.sign_base64(kStandIn)); }, key.public_key_base64(), 3},
      {"no manifest", [&] { server.set("/latest.json", {404, ""}); }, key.public_key_base64(), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    ProbeRun r = run(c.pubkey);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(testing::read_file(program), original);
    EXPECT_FALSE(fs::exists(marker));
    size_t files = 0;
    // Only the program may remain, with no downloaded or half-written file left beside it.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
  }
}

}  // namespace
}  // namespace qelvarn

/*
 * Tests the updater end to end against a local `UpdateServer` that serves a JSON manifest and the
 * program file. The fixture writes an "old" program into a temporary directory and builds
 * `Updater` options from the server URL, a fresh key, version "0.1.4" and this build's target.
 * Each flow runs `check`, which fetches the manifest and decides whether there is a newer version,
 * then `download`, which fetches and verifies the file, then `install`, which replaces the program
 * file. Failure cases must leave the program and its directory unchanged. The plugin tests drive
 * the same flow through resource ids, progress events on channels and a restart callback, both
 * directly and through a `PluginRegistry`.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "minisign_test_keys.h"
#include "platform/updater_platform.h"
#include "updater/manifest.h"
#include "test_support.h"
#include "unit/links.h"
#include "update_server.h"
#include "commands/updater_plugin.h"

namespace qelvarn::updater {
namespace {

namespace fs = std::filesystem;
using testing::MinisignKeyPair;
using testing::UpdateServer;

const std::string kOldProgram = "#!/bin/sh\necho old program\n";
// Padded well past the 1000 bytes that the cut-transfer case serves, so a truncated body differs
// from the real file.
const std::string kNewProgram = std::string("#!/bin/sh\necho new program\n") + std::string(200000, '#') + "\n";

// This build's target and another system's.
const std::string kTarget(current_target());
// Always differs from `kTarget`, so a manifest keyed by it has no entry for this build.
const std::string kOtherTarget = kTarget == "windows-x86_64" ? "linux-x86_64" : "windows-x86_64";
#ifdef _WIN32
const std::string kProgramName = "qelvarn.exe";
#else
const std::string kProgramName = "qelvarn";
#endif

// The manifest holds one platform entry, keyed by `target`, with the download URL and the Base64
// signature. `notes` and `pub_date` come back as `body` and `date`.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                     const std::string& target = kTarget) {
  nlohmann::json m = {{"version", version},
                      {"notes", "Corrections du lobby"},
                      {"pub_date", "2026-12-01T00:00:00Z"},
                      {"platforms", {{target, {{"url", url}, {"signature", signature}}}}}};
  return m.dump();
}

class UpdaterTest : public ::testing::Test {
 protected:
  // Runs before each test. It gives the program known content and an executable mode that later
  // checks compare against.
  void SetUp() override {
    program = dir / kProgramName;
    testing::write_file(program, kOldProgram);
    fs::permissions(program, fs::perms(0755));
  }

  Updater::Options options() const {
    // Fields in order: the settings (manifest endpoint and Base64 public key), the running
    // version, the target and the program file to replace.
    return {{server.url("/latest.json"), key.public_key_base64()}, "0.1.4", kTarget, program};
  }
  Updater updater() const { return Updater(options()); }

  // Offers `payload` as version `version`, signed as given.
  void publish(const std::string& version, const std::string& payload, const std::string& signature) {
    server.set("/latest.json", {200, manifest(version, server.url("/dl/qelvarn"), signature)});
    server.set("/dl/qelvarn", {200, payload});
  }

  // True only if the content is the old program and the directory holds no other entry, such as a
  // temporary file or a set-aside copy.
  bool program_untouched() const {
    if (testing::read_file(program) != kOldProgram) return false;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path() != program) return false;  // no leftover files beside it
    return true;
  }

  // check, download, install; the first failure's text, or "no update".
  std::string run_all() const {
    Updater u = updater();
    auto found = u.check();
    if (!found) return found.error();
    if (!*found) return "no update";
    auto bytes = u.download(**found);
    if (!bytes) return bytes.error();
    auto done = u.install(*bytes);
    if (!done) return done.error();
    return "installed";
  }

  testing::TempDir dir;
  fs::path program;
  UpdateServer server;
  MinisignKeyPair key = MinisignKeyPair::generate();
};

TEST_F(UpdaterTest, InstallsAVerifiedUpdateInBothAlgorithms) {
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
    // Resets the state for each pass, because the previous pass installed the new program (and on
    // Windows left a ".old" file). Mode 0750 differs from SetUp's 0755, so keeping the mode is
    // really tested.
    testing::write_file(program, kOldProgram);
    fs::permissions(program, fs::perms(0750));
    fs::remove(dir / (kProgramName + ".old"));
    publish("0.2.0", kNewProgram, key.sign_base64(kNewProgram, prehashed));

    Updater u = updater();
    auto found = u.check();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(*found);
    const UpdateInfo& info = **found;
    EXPECT_EQ(info.current_version, "0.1.4");
    EXPECT_EQ(info.version, "0.2.0");
    EXPECT_EQ(info.body, "Corrections du lobby");
    EXPECT_EQ(info.date, "2026-12-01T00:00:00Z");
    EXPECT_EQ(info.raw_json["platforms"][kTarget]["url"], server.url("/dl/qelvarn"));

    std::optional<uint64_t> announced;
    size_t received = 0;
    int finished = 0;
    // Three callbacks: the announced total length, each received chunk's size, and the end of the
    // transfer.
    DownloadProgress progress{[&](std::optional<uint64_t> n) { announced = n; }, [&](size_t n) { received += n; },
                              [&] { ++finished; }};
    auto bytes = u.download(info, progress);
    ASSERT_TRUE(bytes) << bytes.error();
    // The announced length and the sum of the chunk sizes must both equal the file size, and the
    // end must be reported exactly once.
    EXPECT_EQ(announced, kNewProgram.size());
    EXPECT_EQ(received, kNewProgram.size());
    EXPECT_EQ(finished, 1);
    // `download` only returns the verified bytes in memory. The program file is written only by
    // `install`.
    EXPECT_EQ(testing::read_file(program), kOldProgram) << "nothing is replaced before install";

#ifdef _WIN32
    // The running program's file may be renamed, not replaced: it is set
    // aside as "{name}.old" and the new file takes its name.
    auto running = std::make_unique<testing::HeldOpen>(program, true, true);
    ASSERT_TRUE(running->held());
#endif
    auto done = u.install(*bytes);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(testing::read_file(program), kNewProgram);
#ifdef _WIN32
    running.reset();
    EXPECT_EQ(testing::read_file(dir / (kProgramName + ".old")), kOldProgram);
    EXPECT_EQ(testing::dir_names(dir.path()), (std::vector<std::string>{kProgramName, kProgramName + ".old"}))
        << "no temporary file left beside the program";
#else
    // The replaced file must keep the old file's permission bits, not take a default mode.
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::mask, fs::perms(0750)) << "permission bits kept";
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    // One entry means the new file took the program's name and nothing else stayed behind.
    EXPECT_EQ(files, 1u) << "no temporary file left beside the program";
#endif
  }
}

TEST_F(UpdaterTest, FollowsARedirectToTheFile) {
  server.set("/latest.json", {200, manifest("0.2.0", server.url("/releases/latest"), key.sign_base64(kNewProgram))});
  // The third field, left empty, is the announced length. The last is the redirect target that the
  // download must follow.
  server.set("/releases/latest", {302, "", {}, server.url("/dl/qelvarn-0.2.0")});
  server.set("/dl/qelvarn-0.2.0", {200, kNewProgram});
  EXPECT_EQ(run_all(), "installed");
  EXPECT_EQ(testing::read_file(program), kNewProgram);
}

#ifdef _WIN32
// A program file held open without leave to rename it (a scanner reading it)
// cannot be set aside: the install fails with the system's text and the
// program stays as it was, under its name.
TEST_F(UpdaterTest, AProgramFileThatCannotBeSetAsideIsKept) {
  publish("0.2.0", kNewProgram, key.sign_base64(kNewProgram));
  Updater u = updater();
  auto found = u.check();
  ASSERT_TRUE(found && *found);
  auto bytes = u.download(**found);
  ASSERT_TRUE(bytes) << bytes.error();
  {
    testing::HeldOpen held(program);
    ASSERT_TRUE(held.held());
    auto r = u.install(*bytes);
    ASSERT_FALSE(r);
    // The first code is the POSIX one and the second the Windows one, as commented.
    EXPECT_EQ(r.error(), "failed to replace the program file: " + testing::os_error_text(0, 32 /* ERROR_SHARING_VIOLATION */));
  }
  // The failed install also removes its temporary file.
  EXPECT_TRUE(program_untouched());
}

// What an update set aside beside the running program goes at its next start.
TEST(UpdaterStart, TheFileSetAsideIsRemovedAtTheNextStart) {
  auto self = platform::current_program_file();
  ASSERT_TRUE(self) << self.error().display();
  fs::path aside = *self;
  aside += ".old";
  testing::write_file(aside, "the program before its update");
  // Called a second time below with no ".old" file, it must do nothing and must not touch the
  // program itself.
  platform::remove_replaced_program_file();
  EXPECT_FALSE(fs::exists(aside));
  EXPECT_TRUE(fs::exists(*self));
  platform::remove_replaced_program_file();  // nothing set aside: nothing to do
  EXPECT_TRUE(fs::exists(*self));
}
#endif

TEST_F(UpdaterTest, EveryBadInputEndsInAnErrorOrNoUpdateWithTheProgramUntouched) {
  MinisignKeyPair other = MinisignKeyPair::generate();
  const std::string good_sig = key.sign_base64(kNewProgram);
  std::string tampered = kNewProgram;
  tampered[30] ^= 0x20;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    // The ellipsis marks a prefix match for texts that end with a system-specific message.
    std::string expected;  // the whole error text, or its start when it ends with "…"
  };
  const std::string dl = server.url("/dl/qelvarn");
  const Case cases[] = {
      {"manifest missing (404)", [&] { server.set("/latest.json", {404, "no such file"}); },
       "update server answered 404 for " + server.url("/latest.json")},
      {"server error", [&] { server.set("/latest.json", {500, "boom"}); },
       "update server answered 500 for " + server.url("/latest.json")},
      {"malformed manifest", [&] { server.set("/latest.json", {200, "{\"version\":"}); },
       "the update manifest is not a JSON object"},
      {"no entry for this platform",
       [&] { server.set("/latest.json", {200, manifest("0.2.0", dl, good_sig, kOtherTarget)}); },
       "the update manifest has no entry for platform " + kTarget},
      {"same version", [&] { publish("0.1.4", kNewProgram, good_sig); }, "no update"},
      {"older version", [&] { publish("0.1.3", kNewProgram, good_sig); }, "no update"},
      {"pre-release of the running version", [&] { publish("0.1.4-rc.1", kNewProgram, good_sig); }, "no update"},
      {"signature missing", [&] { publish("0.2.0", kNewProgram, ""); },
       "the update manifest's entry for platform " + kTarget + " has no `signature`"},
      {"signature not base64", [&] { publish("0.2.0", kNewProgram, "not a signature"); },
       "invalid update signature: not Base64 text"},
      {"signed by another key", [&] { publish("0.2.0", kNewProgram, other.sign_base64(kNewProgram)); },
       "the update is signed with another key (key id " + other.id_hex() + ", expected " + key.id_hex() + ")"},
      {"signed with a copied key id", [&] { publish("0.2.0", kNewProgram, key.with_new_key().sign_base64(kNewProgram)); },
       "the update signature does not match the downloaded file"},
      {"tampered file", [&] { publish("0.2.0", tampered, good_sig); },
       "the update signature does not match the downloaded file"},
      {"cut transfer",
       [&] {
         publish("0.2.0", kNewProgram, good_sig);
         // Announces the full length but sends only the first 1000 bytes, so the client sees a
         // short body.
         server.set("/dl/qelvarn", {200, kNewProgram.substr(0, 1000), kNewProgram.size()});
       },
       "update request to " + dl + " failed: …"},
      {"file missing (404)",
       [&] {
         publish("0.2.0", kNewProgram, good_sig);
         server.set("/dl/qelvarn", {404, "gone"});
       },
       "update server answered 404 for " + dl},
      {"file on an insecure address",
       [&] { server.set("/latest.json", {200, manifest("0.2.0", "http://update.qelvarn.io/qelvarn", good_sig)}); },
       "refusing an insecure update address: http://update.qelvarn.io/qelvarn"},
      {"redirect to an insecure address",
       [&] {
         publish("0.2.0", kNewProgram, good_sig);
         server.set("/dl/qelvarn", {302, "", {}, "http://update.qelvarn.io/qelvarn"});
       },
       "refusing an insecure update address: http://update.qelvarn.io/qelvarn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the server's answers. The fixture's program and directory persist across
    // cases, so each must leave them intact for the next.
    c.arrange();
    std::string got = run_all();
    if (c.expected.ends_with("…")) {
      // Strips the ellipsis by its byte length in the string, not by one character, before the
      // prefix comparison.
      EXPECT_TRUE(got.starts_with(c.expected.substr(0, c.expected.size() - std::string("…").size()))) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
    EXPECT_TRUE(program_untouched());
  }
  // Refused addresses were never asked for.
  for (const auto& r : server.requests()) EXPECT_EQ(r.path.find("update.qelvarn.io"), std::string::npos);
}

TEST_F(UpdaterTest, UnreachableEndpointAndBrokenKeySettingFail) {
  std::string closed_url;
  {
    UpdateServer gone;
    // The server is destroyed at the end of the block, leaving a URL on which nothing listens.
    closed_url = gone.url("/latest.json");
  }
  Updater::Options o = options();
  o.settings.endpoint = closed_url;
  auto r = Updater(o).check();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("update request to " + closed_url + " failed: ")) << r.error();

  // An http endpoint is refused before any request, with the address in the message.
  o.settings.endpoint = "http://update.qelvarn.io/latest.json";
  r = Updater(o).check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refusing an insecure update address: http://update.qelvarn.io/latest.json");

  publish("0.2.0", kNewProgram, key.sign_base64(kNewProgram));
  o = options();
  // `check` still succeeds with this key, because the key is parsed only by `download`. The key is
  // parsed there before the file is fetched, so the download count stays 0.
  o.settings.pubkey = "garbage";
  auto found = Updater(o).check();
  ASSERT_TRUE(found && *found);
  auto bytes = Updater(o).download(**found);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "invalid update public key: not Base64 text");
  EXPECT_EQ(server.count("/dl/qelvarn"), 0u) << "nothing is downloaded without a usable key";
  EXPECT_TRUE(program_untouched());
}

TEST_F(UpdaterTest, InstallFailsCleanlyWhenTheProgramFileCannotBeReplaced) {
  publish("0.2.0", kNewProgram, key.sign_base64(kNewProgram));
  Updater u = updater();
  auto found = u.check();
  ASSERT_TRUE(found && *found);
  auto bytes = u.download(**found);
  ASSERT_TRUE(bytes) << bytes.error();

  fs::create_directory(dir / "folder");
  struct Case {
    fs::path target;
    std::string error;
  };
  const Case cases[] = {
      {dir / "missing", "failed to replace the program file: " + testing::os_error_text(ENOENT, 2 /* ERROR_FILE_NOT_FOUND */)},
      {dir / "folder", "failed to replace the program file: the program file is not a regular file: " + (dir / "folder").string()},
      {"", "the program file is unknown"},
  };
  for (const auto& c : cases) {
    Updater::Options o = options();
    o.program_file = c.target;
    auto r = Updater(o).install(*bytes);
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.error(), c.error);
  }
  // Removes the helper folder so that `program_untouched` sees only the program.
  fs::remove(dir / "folder");
  EXPECT_TRUE(program_untouched());
}

TEST(UpdaterSettings, SettingsReplaceTheConfiguredValuesWhenNotEmpty) {
  UpdaterSettings configured{"https://update.qelvarn.io/latest.json", "S0VZ"};
  {
    // Non-empty overrides replace both configured values.
    auto s = with_overrides(configured, "http://127.0.0.1:9/latest.json", "T1RIRVI=");
    EXPECT_EQ(s.endpoint, "http://127.0.0.1:9/latest.json");
    EXPECT_EQ(s.pubkey, "T1RIRVI=");
  }
  {
    // An empty endpoint and an absent key keep the configured values.
    auto s = with_overrides(configured, "", std::nullopt);
    EXPECT_EQ(s.endpoint, configured.endpoint);
    EXPECT_EQ(s.pubkey, configured.pubkey);
  }
  // The built-in values have the configured form.
  auto built_in = built_in_settings();
  // Pins the length and shape of the compiled-in endpoint and key texts.
  EXPECT_EQ(built_in.endpoint.size(), 37u);
  EXPECT_TRUE(built_in.endpoint.starts_with("https://") && built_in.endpoint.ends_with("/latest.json"));
  EXPECT_EQ(built_in.pubkey.size(), 152u);
  // The running program compares offers with its own version.
  EXPECT_EQ(program_updater_options(configured).current_version, "0.1.4");
}

// The operations as the shells serve them.
class UpdaterPluginTest : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    // The restart callback only counts calls, so the tests can see when a successful install asks
    // for a restart.
    plugin = std::make_shared<UpdaterPlugin>(std::make_shared<const Updater>(updater()),
                                             [this](std::shared_ptr<const Updater>) { ++restarts; });
  }
  Reply call(const std::string& op, nlohmann::json args = nlohmann::json::object()) {
    // Blocks until the asynchronous call ends. Channel messages are parsed as JSON and appended
    // under `mu`, whatever thread sends them.
    return rt::block_on(plugin->call(op, std::move(args), [this](uint64_t ch, std::string payload) {
      std::lock_guard lock(mu);
      messages.emplace_back(ch, nlohmann::json::parse(payload));
    }));
  }

  std::shared_ptr<UpdaterPlugin> plugin;
  int restarts = 0;
  std::mutex mu;
  std::vector<std::pair<uint64_t, nlohmann::json>> messages;
};

TEST_F(UpdaterPluginTest, CheckDownloadInstallAsThePageCallsThem) {
  publish("0.2.0", kNewProgram, key.sign_base64(kNewProgram));
  Reply checked = call("check");
  ASSERT_TRUE(checked) << checked.error();
  auto meta = nlohmann::json::parse(*checked);
  EXPECT_EQ(meta["currentVersion"], "0.1.4");
  EXPECT_EQ(meta["version"], "0.2.0");
  EXPECT_EQ(meta["body"], "Corrections du lobby");
  EXPECT_EQ(meta["date"], "2026-12-01T00:00:00Z");
  EXPECT_EQ(meta["rawJson"]["version"], "0.2.0");
  ASSERT_TRUE(meta["rid"].is_number_unsigned());

  // `onEvent` is the channel id, and every progress message must carry it.
  Reply downloaded = call("download", {{"onEvent", 42}, {"rid", meta["rid"]}});
  ASSERT_TRUE(downloaded) << downloaded.error();
  auto bytes_rid = nlohmann::json::parse(*downloaded);
  ASSERT_TRUE(bytes_rid.is_number_unsigned());
  // The downloaded bytes get their own resource id, separate from the update's id.
  EXPECT_NE(bytes_rid, meta["rid"]);
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front().second, (nlohmann::json{{"event", "Started"}, {"data", {{"contentLength", kNewProgram.size()}}}}));
  EXPECT_EQ(messages.back().second, (nlohmann::json{{"event", "Finished"}}));
  size_t total = 0;
  // The first message is Started and the last is Finished. Every message in between must be
  // Progress, and their chunk lengths add up to the file size.
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].first, 42u);
    if (i > 0 && i + 1 < messages.size()) {
      EXPECT_EQ(messages[i].second["event"], "Progress");
      total += messages[i].second["data"]["chunkLength"].get<size_t>();
    }
  }
  EXPECT_EQ(total, kNewProgram.size());
  EXPECT_EQ(testing::read_file(program), kOldProgram);
  EXPECT_EQ(restarts, 0);

  // Handles of the wrong kind are refused before anything changes.
  Reply swapped = call("install", {{"updateRid", bytes_rid}, {"bytesRid", meta["rid"]}});
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error(), "resource id " + bytes_rid.dump() + " is invalid");
  EXPECT_EQ(testing::read_file(program), kOldProgram);

  Reply installed = call("install", {{"updateRid", meta["rid"]}, {"bytesRid", bytes_rid}});
  ASSERT_TRUE(installed) << installed.error();
  // A successful install answers JSON null and calls the restart callback once.
  EXPECT_EQ(*installed, "null");
  EXPECT_EQ(testing::read_file(program), kNewProgram);
  EXPECT_EQ(restarts, 1);
}

TEST_F(UpdaterPluginTest, AnswersNullWithoutUpdateAndRefusesBadArguments) {
  // The same version as the running one, so `check` answers null instead of update metadata.
  publish("0.1.4", kNewProgram, key.sign_base64(kNewProgram));
  Reply none = call("check");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, "null");

  struct Case {
    std::string op;
    nlohmann::json args;
    std::string error;
  };
  // Argument errors name the missing or mistyped key and the command. `rid` must be an unsigned
  // number from 0 to 4294967295, and an unknown id or operation gets its own text.
  const Case cases[] = {
      {"download", {{"rid", 1}}, "invalid args `onEvent` for command `download`: command download missing required key onEvent"},
      {"download", {{"onEvent", 1}}, "invalid args `rid` for command `download`: command download missing required key rid"},
      {"download", {{"onEvent", 1}, {"rid", "1"}},
       "invalid args `rid` for command `download`: expected a number from 0 to 4294967295, found \"1\""},
      {"download", {{"onEvent", 1}, {"rid", -1}},
       "invalid args `rid` for command `download`: expected a number from 0 to 4294967295, found -1"},
      {"download", {{"onEvent", 1}, {"rid", 999}}, "resource id 999 is invalid"},
      {"install", {{"bytesRid", 1}}, "invalid args `updateRid` for command `install`: command install missing required key updateRid"},
      {"install", {{"updateRid", 998}, {"bytesRid", 999}}, "resource id 998 is invalid"},
      {"download_and_install", nlohmann::json::object(),
       "invalid args `onEvent` for command `download_and_install`: command download_and_install missing required key onEvent"},
      {"uninstall", nlohmann::json::object(), "updater has no operation uninstall"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.op, c.args);
    ASSERT_FALSE(r) << c.op << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(program_untouched());
  EXPECT_EQ(restarts, 0);
}

TEST_F(UpdaterPluginTest, DownloadAndInstallRefusesATamperedFileAndInstallsAGoodOne) {
  std::string tampered = kNewProgram;
  tampered.back() = '!';
  // The manifest's signature is for the genuine file, but the server serves a file that differs in
  // its last byte.
  publish("0.2.0", tampered, key.sign_base64(kNewProgram));
  auto rid = nlohmann::json::parse(*call("check"))["rid"];
  Reply bad = call("download_and_install", {{"onEvent", 1}, {"rid", rid}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "the update signature does not match the downloaded file");
  EXPECT_TRUE(program_untouched());
  EXPECT_EQ(restarts, 0);

  // The same update id is reused after the refused attempt, so a failed `download_and_install`
  // leaves the handle usable.
  server.set("/dl/qelvarn", {200, kNewProgram});
  Reply good = call("download_and_install", {{"onEvent", 1}, {"rid", rid}});
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good, "null");
  EXPECT_EQ(testing::read_file(program), kNewProgram);
  EXPECT_EQ(restarts, 1);
}

TEST_F(UpdaterPluginTest, RegisteredHandlersSendProgressThroughTheCallsChannels) {
  struct Channels : ChannelSink {
    // Appends under a lock, because the handler may send from another thread.
    void send(uint64_t channel, std::string message) override {
      std::lock_guard lock(mu);
      sent.emplace_back(channel, std::move(message));
    }
    std::mutex mu;
    std::vector<std::pair<uint64_t, std::string>> sent;
  };
  PluginRegistry registry;
  register_updater_plugin(registry, plugin);
  for (const char* name : {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                           "plugin:updater|download_and_install"})
    ASSERT_NE(registry.find(name), nullptr) << name;

  publish("0.2.0", kNewProgram, key.sign_base64(kNewProgram));
  auto channels = std::make_shared<Channels>();
  auto run = [&](const char* name, nlohmann::json args) {
    // A copy of the handler, dropped before the call ends, must be enough.
    PluginRegistry::Handler handler = *registry.find(name);
    auto task = handler(PluginCall{name, std::make_shared<const nlohmann::json>(std::move(args)), channels, nullptr});
    handler = nullptr;
    return rt::block_on(std::move(task));
  };
  auto rid = nlohmann::json::parse(*run("plugin:updater|check", nlohmann::json::object()))["rid"];
  Reply bytes = run("plugin:updater|download", {{"onEvent", 5}, {"rid", rid}});
  ASSERT_TRUE(bytes) << bytes.error();
  ASSERT_FALSE(channels->sent.empty());
  for (const auto& [channel, message] : channels->sent) EXPECT_EQ(channel, 5u);
  EXPECT_EQ(channels->sent.back().second, R"({"event":"Finished"})");
  Reply done = run("plugin:updater|install", {{"updateRid", rid}, {"bytesRid", nlohmann::json::parse(*bytes)}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(testing::read_file(program), kNewProgram);
  EXPECT_EQ(restarts, 1);

  // Handles are released by "plugin:resources|close"; a released one is gone.
  ASSERT_NE(registry.find("plugin:resources|close"), nullptr);
  // The first close answers null. After it, both closing again and using the id must report it
  // invalid.
  EXPECT_EQ(*run("plugin:resources|close", {{"rid", rid}}), "null");
  Reply again = run("plugin:resources|close", {{"rid", rid}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "resource id " + rid.dump() + " is invalid");
  Reply gone = run("plugin:updater|download", {{"onEvent", 5}, {"rid", rid}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "resource id " + rid.dump() + " is invalid");
}

TEST_F(UpdaterTest, RegistrationFromTheGeneratedConfigurationUsesItsEndpointAndKey) {
  publish("0.2.0", kNewProgram, key.sign_base64(kNewProgram));
  // Fields in order: the endpoint list, the public key, and a mode string the registration is
  // given.
  UpdaterConfig config{{server.url("/latest.json")}, key.public_key_base64(), "passive"};
  PluginRegistry registry;
  register_updater_plugin(registry, config);
  auto task = (*registry.find("plugin:updater|check"))(
      PluginCall{"plugin:updater|check", std::make_shared<const nlohmann::json>(nlohmann::json::object()), nullptr, nullptr});
  Reply r = rt::block_on(std::move(task));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(nlohmann::json::parse(*r)["version"], "0.2.0");
  // Exactly one manifest request shows that the registered plugin used the configured endpoint.
  EXPECT_EQ(server.count("/latest.json"), 1u);
}

}  // namespace
}  // namespace qelvarn::updater

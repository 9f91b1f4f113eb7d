#include "store/app_config.h"

#include <gtest/gtest.h>

#include "state/settings.h"
#include "unit/file_limits.h"
#include "unit/planted_files.h"
#include "test_support.h"
#include "unit/links.h"

namespace qelvarn {
namespace {

namespace fs = std::filesystem;
using testing::dir_names;
using testing::LogCapture;
#ifndef _WIN32
using testing::mode_of;
#endif
using testing::TempDir;


// The built-in address, written out: the default record, the migration and
// get_default_orchestrator_url all hand it out.
const std::string kBuiltInUrl = "https://orch.qelvarn.cloud";

TEST(AppConfig, Constants) {
  EXPECT_EQ(CURRENT_CONFIG_VERSION, 1u);
  EXPECT_EQ(DEFAULT_ORCHESTRATOR_URL, kBuiltInUrl);
  // An https address of scheme and host only.
  EXPECT_TRUE(DEFAULT_ORCHESTRATOR_URL.starts_with("https://"));
  EXPECT_EQ(DEFAULT_ORCHESTRATOR_URL.substr(8).find('/'), std::string_view::npos);
  EXPECT_EQ(DEFAULT_ORCHESTRATOR_URL.find(':', 6), std::string_view::npos);
  EXPECT_EQ(default_app_config(), (AppConfig{1, kBuiltInUrl}));
}

TEST(AppConfig, TheSettingOverridesTheFile) {
  struct Case {
    std::optional<std::string> env;
    bool with_file;
    AppConfig expected;
  };
  const std::string stored = R"({"config_version": 3, "orchestrator_url": "http://stored"})";
  const Case cases[] = {
      {"http://127.0.0.1:9000", false, {1, "http://127.0.0.1:9000"}},
      {"http://127.0.0.1:9000", true, {1, "http://127.0.0.1:9000"}},
      {" http://spaced/ ", true, {1, " http://spaced/ "}},  // used unchanged
      {"", true, {3, "http://stored"}},
      {"", false, default_app_config()},
      {"http://\xff", true, {3, "http://stored"}},  // not UTF-8: unset
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto config_dir = dir / "roaming" / "com.qelvarn.client";
    if (c.with_file) testing::write_file(config_dir / "config.json", stored);
    const Settings settings = load_settings(testing::env_of({{"QELVARN_ORCHESTRATOR_URL", c.env}}));
    LogCapture logs;
    EXPECT_EQ(load_config(config_dir, settings.orchestrator_url), c.expected) << *c.env;
    EXPECT_TRUE(logs.records().empty());
    if (c.with_file) EXPECT_EQ(testing::read_file(config_dir / "config.json"), stored);
    else EXPECT_FALSE(fs::exists(dir / "roaming")) << "nothing may be created";
  }
}

TEST(AppConfig, ReadsTheStoredRecord) {
  struct Case {
    std::string text;
    AppConfig expected;
  };
  const Case cases[] = {
      {"{\n  \"config_version\": 1,\n  \"orchestrator_url\": \"http://127.0.0.1:8080/\"\n}", {1, "http://127.0.0.1:8080/"}},
      {R"({"config_version":7,"orchestrator_url":""})", {7, ""}},
      {R"({"orchestrator_url":"https://a","config_version":4294967295})", {4294967295u, "https://a"}},
      {R"({"config_version":1,"orchestrator_url":"u","theme":{"dark":[true,null]}})", {1, "u"}},
      {" \t\r\n[2, \"https://array.form\"]\n\n", {2, "https://array.form"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    testing::write_file(dir / "config.json", c.text);
    LogCapture logs;
    EXPECT_EQ(load_config(dir.path()), c.expected) << c.text;
    EXPECT_TRUE(logs.records().empty()) << c.text;
    EXPECT_EQ(testing::read_file(dir / "config.json"), c.text) << "only version 0 is rewritten";
  }
}

TEST(AppConfig, DamagedFilesGiveTheDefaultWithAWarning) {
  struct Case {
    std::string text;
    std::string warning;
  };
  const std::string p = "config.json parse error, using default: ";
  const Case cases[] = {
      {R"({"config_version":1})", p + "missing field `orchestrator_url` at line 1 column 20"},
      {R"({"config_version":-1,"orchestrator_url":"u"})", p + "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"({"config_version":4294967296,"orchestrator_url":"u"})",
       p + "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {R"({"config_version":null,"orchestrator_url":"u"})", p + "invalid type: null, expected u32 at line 1 column 22"},
      {R"({"config_version":1,"orchestrator_url":"a","orchestrator_url":"b"})",
       p + "duplicate field `orchestrator_url` at line 1 column 61"},
      {R"({"config_version":1,"orchestrator_url":"u"} x)", p + "trailing characters at line 1 column 45"},
      {R"({"config_version":1,"orchestrator_url":5})", p + "invalid type: integer `5`, expected a string at line 1 column 40"},
      {"", p + "EOF while parsing a value at line 1 column 0"},
      {"[1]", p + "invalid length 1, expected struct AppConfig with 2 elements at line 1 column 3"},
      {"\"https://x\"", p + "invalid type: string \"https://x\", expected struct AppConfig at line 1 column 11"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    testing::write_file(dir / "config.json", c.text);
    LogCapture logs;
    EXPECT_EQ(load_config(dir.path()), default_app_config()) << c.text;
    auto records = logs.records();
    ASSERT_EQ(records.size(), 1u) << c.text;
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].target, "qelvarn_lib::app_config");
    EXPECT_EQ(records[0].message, c.warning);
    EXPECT_TRUE(records[0].fields.empty());
    EXPECT_EQ(testing::read_file(dir / "config.json"), c.text) << "a damaged file is left as it is";
  }
}

TEST(AppConfig, UnreadableFilesGiveTheDefaultSilently) {
  TempDir missing, not_utf8, folder;
  testing::write_file(not_utf8 / "config.json", "{\"config_version\":1,\"orchestrator_url\":\"caf\xe9\"}");
  fs::create_directories(folder / "config.json");
  for (const TempDir* dir : {&missing, &not_utf8, &folder}) {
    auto before = dir_names(dir->path());
    LogCapture logs;
    EXPECT_EQ(load_config(dir->path()), default_app_config());
    EXPECT_TRUE(logs.records().empty());
    EXPECT_EQ(dir_names(dir->path()), before);
  }
}

TEST(AppConfig, PlantedFilesGiveTheDefaultWithoutBlocking) {
  for (auto planted : {testing::Planted::Fifo, testing::Planted::DevZeroLink, testing::Planted::HugeSparseFile}) {
    if (!testing::plantable(planted)) continue;
    TempDir dir;
    testing::plant(planted, dir / "config.json");
    LogCapture logs;
    AppConfig got{};
    EXPECT_TRUE(testing::returns_promptly([&] { got = load_config(dir.path()); }, dir / "config.json"))
        << testing::planted_name(planted);
    EXPECT_EQ(got, default_app_config()) << testing::planted_name(planted);
    EXPECT_TRUE(logs.records().empty()) << "an unreadable config.json is passed over silently";
  }
}

TEST(AppConfig, VersionZeroIsMigratedAndRewritten) {
  for (std::string text : {R"({"orchestrator_url":"http://old.example:1234"})",
                           R"({"config_version":0,"orchestrator_url":"http://old.example:1234"})", R"([0,""])"}) {
    TempDir dir;
    testing::write_file(dir / "config.json", text);
    LogCapture logs;
    EXPECT_EQ(load_config(dir.path()), default_app_config()) << text;
    auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Info);
    EXPECT_EQ(records[0].message, "migrating config.json v0 \u2192 v1: resetting orchestrator_url to default");
    EXPECT_EQ(testing::read_file(dir / "config.json"),
              "{\n  \"config_version\": 1,\n  \"orchestrator_url\": \"" + kBuiltInUrl + "\"\n}");
    EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"config.json"});
  }
}

TEST(AppConfig, FailedMigrationWriteStillMigratesAndKeepsTheOldFile) {
  TempDir dir;
  const std::string old = R"({"orchestrator_url":"http://old"})";
  testing::write_file(dir / "config.json", old);
  LogCapture logs;
  AppConfig loaded;
  {
#ifdef _WIN32
    // Windows: another program holding the file open fails the write.
    testing::HeldOpen held(dir / "config.json");
    ASSERT_TRUE(held.held());
    loaded = load_config(dir.path());
  }
  const std::string failure = testing::os_error_text(0, 5 /* ERROR_ACCESS_DENIED */);
#else
    testing::ScopedFileSizeLimit limit(8);
    loaded = load_config(dir.path());
  }
  const std::string failure = "File too large (os error 27)";
#endif
  EXPECT_EQ(loaded, default_app_config());
  EXPECT_TRUE(logs.contains(log::Level::Warn, "failed to persist migrated config.json: " + failure));
  EXPECT_EQ(testing::read_file(dir / "config.json"), old);
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(AppConfig, SaveWritesTheFourLineLayout) {
  struct Case {
    AppConfig config;
    std::string file;
  };
  const Case cases[] = {
      {{1, "https://orch.example.org"},
       "{\n  \"config_version\": 1,\n  \"orchestrator_url\": \"https://orch.example.org\"\n}"},
      {{42, "http://h/\"q\"\\caf\xc3\xa9"},
       "{\n  \"config_version\": 42,\n  \"orchestrator_url\": \"http://h/\\\"q\\\"\\\\caf\xc3\xa9\"\n}"},
      {{0, ""}, "{\n  \"config_version\": 0,\n  \"orchestrator_url\": \"\"\n}"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto config_dir = dir / "a" / "b" / "com.qelvarn.client";
    auto saved = save_config(config_dir, c.config);
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(testing::read_file(config_dir / "config.json"), c.file);
    EXPECT_EQ(dir_names(config_dir), std::vector<std::string>{"config.json"});
#ifdef _WIN32
    EXPECT_TRUE(testing::owner_only_access(config_dir)) << "the folder also holds the session";
#else
    EXPECT_EQ(mode_of(config_dir) & 0077, 0u) << "the folder also holds the session";
#endif
    if (c.config.config_version != 0) EXPECT_EQ(load_config(config_dir), c.config);
  }
}

TEST(AppConfig, FailedSaveLeavesThePreviousFileWhole) {
  TempDir dir;
  ASSERT_TRUE(save_config(dir.path(), {1, "https://first"}).ok());
  const std::string before = testing::read_file(dir / "config.json");
  Status<OtherError> saved = Unit{};
  {
#ifdef _WIN32
    // Windows: another program holding the file open fails the write.
    testing::HeldOpen held(dir / "config.json");
    ASSERT_TRUE(held.held());
    saved = save_config(dir.path(), {1, "https://second-and-much-longer.example"});
  }
  const std::string failure = testing::os_error_text(0, 5 /* ERROR_ACCESS_DENIED */);
#else
    testing::ScopedFileSizeLimit limit(20);
    saved = save_config(dir.path(), {1, "https://second-and-much-longer.example"});
  }
  const std::string failure = "File too large (os error 27)";
#endif
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().display(), failure);
  EXPECT_EQ(AppError::other(saved.error()).display(), failure);
  EXPECT_EQ(testing::read_file(dir / "config.json"), before);
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(AppConfig, SaveWhereTheFolderCannotBeMade) {
  TempDir dir;
  testing::write_file(dir / "blocker", "a file");
  auto saved = save_config(dir / "blocker" / "cfg", {1, "https://x"});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().display(), testing::os_error_text(ENOTDIR, 183 /* ERROR_ALREADY_EXISTS */));
  EXPECT_EQ(testing::read_file(dir / "blocker"), "a file");
}

}  // namespace
}  // namespace qelvarn

#include "store/session_store.h"

#include <gtest/gtest.h>

#include <thread>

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


struct LoadCase {
  std::string text;
  SessionFile expected;
  std::string warning;  // the parse error text, empty when none
};

TEST(SessionStore, MissingFileIsTheEmptySessionSilently) {
  TempDir dir;
  LogCapture logs;
  EXPECT_EQ(load_session(dir / "session.json"), SessionFile{});
  EXPECT_EQ(load_session(dir / "no-folder" / "session.json"), SessionFile{});
  EXPECT_TRUE(logs.records().empty());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SessionStore, LoadReadsValidFilesAndWarnsOnDamagedOnes) {
  const LoadCase cases[] = {
      {"{}", {}, ""},
      {R"({"token":"tok"})", {"tok", std::nullopt}, ""},
      {R"({"token":null,"last_username":"Ana\u00efs"})", {std::nullopt, "Ana\xc3\xafs"}, ""},
      {R"({"last_username":"bob","token":"t","remember":true})", {"t", "bob"}, ""},
      {"\n [\"t\", null] \n", {"t", std::nullopt}, ""},
      {R"({"token":5})", {}, "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"token":"a","token":"b"})", {}, "duplicate field `token` at line 1 column 20"},
      {R"({"token":"a","last_user)", {}, "EOF while parsing a string at line 1 column 23"},
      {R"({"token":"a")", {}, "EOF while parsing an object at line 1 column 12"},
      {R"(["t"])", {}, "invalid length 1, expected struct SessionFile with 2 elements at line 1 column 5"},
      {R"({"token":"t"}{})", {}, "trailing characters at line 1 column 14"},
      {R"({"token":true})", {}, "invalid type: boolean `true`, expected a string at line 1 column 13"},
      {"", {}, "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir / "session.json";
    testing::write_file(path, c.text);
    LogCapture logs;
    EXPECT_EQ(load_session(path), c.expected) << c.text;
    auto records = logs.records();
    if (c.warning.empty()) {
      EXPECT_TRUE(records.empty()) << c.text;
    } else {
      ASSERT_EQ(records.size(), 1u) << c.text;
      EXPECT_EQ(records[0].level, log::Level::Warn);
      EXPECT_EQ(records[0].target, "qelvarn_lib::session_store");
      EXPECT_EQ(records[0].message, "session.json parse failed, using default");
      ASSERT_EQ(records[0].fields.size(), 2u);
      EXPECT_EQ(records[0].fields[0].name, "error");
      EXPECT_EQ(records[0].fields[0].value, c.warning);
      EXPECT_EQ(records[0].fields[1].name, "path");
      EXPECT_EQ(records[0].fields[1].value, path.string());
    }
    EXPECT_EQ(testing::read_file(path), c.text) << "reading never changes the file";
  }
}

TEST(SessionStore, UnreadableFilesGiveTheReadWarning) {
  struct Case {
    std::function<void(const fs::path&)> make;
    std::string error;
  };
  const Case cases[] = {
      {[](const fs::path& p) { testing::write_file(p, "{\"token\":\"caf\xe9\"}"); }, "stream did not contain valid UTF-8"},
      {[](const fs::path& p) { fs::create_directories(p); }, testing::os_error_text(EISDIR, 5 /* ERROR_ACCESS_DENIED */)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir / "session.json";
    c.make(path);
    LogCapture logs;
    EXPECT_EQ(load_session(path), SessionFile{});
    auto records = logs.records();
    ASSERT_EQ(records.size(), 1u) << c.error;
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].message, "session.json read failed");
    ASSERT_EQ(records[0].fields.size(), 2u);
    EXPECT_EQ(records[0].fields[0].name, "error");
    EXPECT_EQ(records[0].fields[0].value, c.error);
    EXPECT_EQ(records[0].fields[1].name, "path");
    EXPECT_EQ(records[0].fields[1].value, path.string());
  }
}

TEST(SessionStore, PlantedFilesAreRefusedWithTheReadWarning) {
  struct Case {
    testing::Planted planted;
    std::string error;
  };
  const Case cases[] = {
      {testing::Planted::Fifo, "not a regular file"},
      {testing::Planted::DevZeroLink, "not a regular file"},
      {testing::Planted::HugeSparseFile, "file is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    if (!testing::plantable(c.planted)) continue;
    const std::string name = testing::planted_name(c.planted);
    TempDir dir;
    auto path = dir / "session.json";
    testing::plant(c.planted, path);
    LogCapture logs;
    SessionFile got{"not", "read"};
    EXPECT_TRUE(testing::returns_promptly([&] { got = load_session(path); }, path)) << name;
    EXPECT_EQ(got, SessionFile{}) << name;
    auto records = logs.records();
    ASSERT_EQ(records.size(), 1u) << name;
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].message, "session.json read failed");
    ASSERT_EQ(records[0].fields.size(), 2u);
    EXPECT_EQ(records[0].fields[0].value, c.error) << name;
  }
}

TEST(SessionStore, SaveWritesTheFourLineLayout) {
  struct Case {
    SessionFile session;
    std::string file;
  };
  const Case cases[] = {
      {{"eyJhbGciOi.x.y", "Jo\"e\\"}, "{\n  \"token\": \"eyJhbGciOi.x.y\",\n  \"last_username\": \"Jo\\\"e\\\\\"\n}"},
      {{std::nullopt, "bob"}, "{\n  \"token\": null,\n  \"last_username\": \"bob\"\n}"},
      {{}, "{\n  \"token\": null,\n  \"last_username\": null\n}"},
      {{"", "Ana\xc3\xafs"}, "{\n  \"token\": \"\",\n  \"last_username\": \"Ana\xc3\xafs\"\n}"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir / "session.json";
    auto saved = save_session(path, c.session);
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(testing::read_file(path), c.file);
    EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"session.json"}) << "no temporary file remains";
    EXPECT_EQ(load_session(path), c.session);
  }
}

TEST(SessionStore, TheFileAndANewFolderAreOwnerOnly) {
  TempDir dir;
  auto config_dir = dir / "roaming" / "com.qelvarn.client";
  auto path = config_dir / "session.json";
  ASSERT_TRUE(save_session(path, {"secret", "bob"}).ok());
#ifdef _WIN32
  // Windows: a protected access list granting only the current user.
  EXPECT_TRUE(testing::owner_only_access(path));
  EXPECT_TRUE(testing::owner_only_access(config_dir));
  EXPECT_TRUE(testing::owner_only_access(dir / "roaming"));
  EXPECT_FALSE(testing::owner_only_access(dir.path())) << "the folder that was there is left as it is";
#else
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(config_dir), 0700u);
  EXPECT_EQ(mode_of(dir / "roaming"), 0700u);
#endif

  // A file left readable by others is replaced by an owner-only one.
  TempDir other;
  testing::write_file(other / "session.json", "{}");
#ifdef _WIN32
  EXPECT_FALSE(testing::owner_only_access(other / "session.json"));
  ASSERT_TRUE(save_session(other / "session.json", {"secret", std::nullopt}).ok());
  EXPECT_TRUE(testing::owner_only_access(other / "session.json"));
#else
  fs::permissions(other / "session.json", fs::perms(0644));
  ASSERT_TRUE(save_session(other / "session.json", {"secret", std::nullopt}).ok());
  EXPECT_EQ(mode_of(other / "session.json"), 0600u);
#endif
}

TEST(SessionStore, TheTokenIsNeverLogged) {
  TempDir dir;
  auto path = dir / "session.json";
  LogCapture logs;
  ASSERT_TRUE(save_session(path, {"tok-SECRET-123", "bob"}).ok());
  (void)load_session(path);
  testing::write_file(path, R"({"token":"tok-SECRET-123","token":"tok-SECRET-123"})");
  (void)load_session(path);
  testing::write_file(path, R"({"token":"tok-SECRET-123", oops})");
  (void)load_session(path);
  // A file holding nothing but the token as a bare string: the reader's
  // error text would quote it.
  testing::write_file(path, R"("tok-SECRET-123")");
  (void)load_session(path);
  testing::write_file(path, R"("tok-SECRET-\"123")");
  (void)load_session(path);
  auto records = logs.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2].fields[0].value, "invalid type: string, expected struct SessionFile at line 1 column 16");
  EXPECT_EQ(records[3].fields[0].value, "invalid type: string, expected struct SessionFile at line 1 column 18");
  for (const auto& r : records) {
    EXPECT_EQ(r.message.find("SECRET"), std::string::npos) << r.message;
    for (const auto& f : r.fields) EXPECT_EQ(f.value.find("SECRET"), std::string::npos) << f.value;
  }
}

TEST(SessionStore, FailedWriteLeavesThePreviousFileWhole) {
  TempDir dir;
  auto path = dir / "session.json";
  ASSERT_TRUE(save_session(path, {"old-token", "bob"}).ok());
  const std::string before = testing::read_file(path);
  Status<IoError> saved = Unit{};
  {
#ifdef _WIN32
    // Windows has no file size limit: another program holding the file
    // open fails the write instead.
    testing::HeldOpen held(path);
    ASSERT_TRUE(held.held());
    saved = save_session(path, {std::string(4096, 't'), "bob"});
  }
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().display(), testing::os_error_text(0, 5 /* ERROR_ACCESS_DENIED */));
#else
    testing::ScopedFileSizeLimit limit(32);
    saved = save_session(path, {std::string(4096, 't'), "bob"});
  }
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().display(), "File too large (os error 27)");
#endif
  EXPECT_EQ(testing::read_file(path), before);
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"session.json"}) << "the partial token file is removed";
}

TEST(SessionStore, FailedRenameLeavesNoTemporaryFile) {
  TempDir dir;
  auto path = dir / "session.json";
  fs::create_directories(path / "occupied");  // a folder where the file belongs
  auto saved = save_session(path, {"t", "u"});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().display(), testing::os_error_text(EISDIR, 5 /* ERROR_ACCESS_DENIED */));
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"session.json"});
  EXPECT_TRUE(fs::is_directory(path / "occupied"));
}

TEST(SessionStore, FolderThatCannotBeMadeWritesNothing) {
  TempDir dir;
  testing::write_file(dir / "blocker", "x");
  auto saved = save_session(dir / "blocker" / "session.json", {"t", "u"});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().display(), testing::os_error_text(EEXIST, 183 /* ERROR_ALREADY_EXISTS */));
  EXPECT_EQ(saved.error().kind(), IoError::Kind::AlreadyExists);
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"blocker"});
  EXPECT_EQ(testing::read_file(dir / "blocker"), "x");
}

TEST(SessionStore, ConcurrentSavesLeaveOneWholeRecord) {
  TempDir dir;
  auto path = dir / "cfg" / "session.json";
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        SessionFile s{"token-" + std::to_string(t) + "-" + std::to_string(i), "user-" + std::to_string(t)};
        auto saved = save_session(path, s);
        EXPECT_TRUE(saved.ok()) << saved.error().display();
        auto read = load_session(path);
        ASSERT_TRUE(read.token.has_value()) << "a reader saw a partial file";
        EXPECT_EQ(read.last_username, "user-" + read.token->substr(6, read.token->find('-', 6) - 6));
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(dir_names(dir / "cfg"), std::vector<std::string>{"session.json"});
}

}  // namespace
}  // namespace qelvarn

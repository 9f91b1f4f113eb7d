/*
 * Exercises the client download command against a local HTTP server. download_sources turns the
 * configured URLs into per-expansion sources, and download_wow_client fetches the chosen one into
 * an archive file in the client root's parent folder. It then either extracts a zip into that root
 * or leaves a RAR beside it for the user. Every step reaches a recording sink as
 * client:download_progress events carrying state, byte counts and a French message. The tests
 * check that sequence, the files left on disk and each failure's text, including unwritable
 * targets, a filled disk and links planted at the archive name.
 */
#include "game/client_download.h"

#include <gtest/gtest.h>

#include <functional>

#include "state/settings.h"
#include "unit/archive_tools.h"
#include "unit/file_limits.h"
#include "unit/recording_sink.h"
#include "test_support.h"
#include "unit/links.h"
#include "unit/tiny_http_server.h"

namespace qelvarn {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::RecordingSink;
using testing::Route;
using testing::TempDir;
using testing::TinyHttpServer;
using testing::write_file;

// A source counts as RAR when its path, before any query or fragment, ends in .rar in any letter
// case; a .rar elsewhere in the name or in the query does not count.
TEST(ClientDownload, UrlIsRar) {
  struct Case {
    const char* url;
    bool rar;
  };
  for (const auto& c : std::vector<Case>{
           {"https://files.example/client.rar", true},
           {"https://files.example/client.RAR", true},
           {"https://files.example/client.RAR?dl=1", true},
           {"https://files.example/client.rar#part", true},
           {"https://files.example/World%20of%20Warcraft.rar", true},
           {"https://files.example/client.rar.zip", false},
           {"https://files.example/get?file=client.rar", false},
           {"https://short.example/AbC12", false},
           {"rar", false},
       }) {
    EXPECT_EQ(url_is_rar(c.url), c.rar) << c.url;
  }
  // The built-in sources take the zip and the RAR road respectively; an empty
  // setting keeps the built-in address.
  Settings settings = load_settings(testing::env_of({{kClientUrlWotlkEnv, std::nullopt}, {kClientUrlTbcEnv, ""}}));
  auto sources = download_sources(settings.client_url_wotlk, settings.client_url_tbc);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].key, "wotlk");
  EXPECT_FALSE(url_is_rar(sources[0].url));
  EXPECT_EQ(sources[1].key, "tbc");
  EXPECT_TRUE(url_is_rar(sources[1].url));
  EXPECT_EQ(sources[0].url.rfind("https://", 0), 0u);
}

// Sizes are shown in whole MiB rounded to the nearest: 12 MiB plus a third reads 12, and one byte
// short of 1 MiB reads 1.
TEST(ClientDownload, ProgressTextAndPayload) {
  const std::uint64_t MiB = 1048576;
  EXPECT_EQ(progress_text(0, 0), "0 MB / 0 MB");
  EXPECT_EQ(progress_text(12 * MiB + MiB / 3, 340 * MiB), "12 MB / 340 MB");
  EXPECT_EQ(progress_text(MiB - 1, 0), "1 MB / 0 MB");
  EXPECT_EQ(download_progress_json({"downloading", 5, 10, "Connexion au serveur…"}),
            R"({"state":"downloading","bytes_done":5,"bytes_total":10,"message":"Connexion au serveur…"})");
}

// One download command against the local server, with its events.
struct Run {
  // Starts as success so that a Run can be built before the command's outcome is moved in.
  Result<Unit, std::string> result = Unit{};
  std::vector<RecordingSink::Event> events;
};

// The sources are the built-in ones unless a test names its server.
Run download(const fs::path& user_root, const fs::path& wotlk_root, const std::string& expansion,
             std::string wotlk_url = DEFAULT_CLIENT_URL_WOTLK, std::string tbc_url = DEFAULT_CLIENT_URL_TBC) {
  auto sink = std::make_shared<RecordingSink>();
  ClientRoots roots{wotlk_root, user_root, user_root / "config"};
  Run run;
  // Results travel through the runtime as optionals (they have no default).
  auto got = rt::block_on([&]() -> rt::Task<std::optional<Result<Unit, std::string>>> {
    co_return co_await download_wow_client(download_sources(wotlk_url, tbc_url), roots, user_root, sink, expansion);
  }());
  run.result = std::move(*got);
  // Events are read only after block_on has finished the task, so the list is complete.
  run.events = sink->events();
  // Every event of this command carries the same name, which is why the tests below compare
  // payloads only.
  for (const auto& e : run.events) EXPECT_EQ(e.name, "client:download_progress");
  return run;
}

std::vector<std::string> states(const Run& r) {
  std::vector<std::string> out;
  for (const auto& e : r.events) out.push_back(e.payload["state"]);
  return out;
}

fs::path make_client_zip(const TempDir& dir) {
  fs::path src = dir / "src";
  std::string exe(300000, 'w');
  // The byte pattern steps by 31 modulo 26 letters, giving varied content of a known size that zip
  // stores without compression (-0).
  for (size_t i = 0; i < exe.size(); ++i) exe[i] = static_cast<char>('a' + (i * 31 % 26));
  write_file(src / "Client" / "Wow.exe", exe);
  write_file(src / "Client" / "Data" / "enUS" / "locale.mpq", "mpq");
#ifdef _WIN32
  // The same archive, made by the build with zip (tests/unit/game/zip_fixtures.py).
  return testing::fixture_archive(dir.path(), "download-client.zip");
#else
  fs::path zip = dir / "client.zip";
  // Run from src, so the entries start with Client/; the extracted root checked below shows no
  // such folder.
  EXPECT_EQ(testing::run_tool({"zip", "-qr0", zip.string(), "Client"}, src), 0);
  return zip;
#endif
}

// Expansion keys match case-sensitively; any unknown key fails before any event is sent or folder
// is made, as the check on users after the loop confirms.
TEST(ClientDownload, UnknownExpansionFailsAtOnce) {
  TempDir dir;
  for (std::string key : {"vanilla", "cataclysm", "TBC", ""}) {
    auto r = download(dir / "users", dir / "users" / "wotlk", key);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error(), "expansion " + key + " not yet supported (no URL configured)");
    EXPECT_TRUE(r.events.empty());
  }
  EXPECT_FALSE(fs::exists(dir / "users"));
}

TEST(ClientDownload, ZipThroughARedirectIsExtractedWithProgress) {
  TempDir dir;
  TinyHttpServer server;
  fs::path zip = make_client_zip(dir);
  // A 302 answer sends the client on to the zip's real route, so the redirect is followed before
  // any body bytes are counted.
  server.route("/short", Route{302, "", {}, true, -1, "/files/client.zip"});
  server.route("/files/client.zip", Route{200, "", zip});
  // The wotlk root is moved elsewhere: the archive goes beside it.
  fs::path wotlk = dir / "games" / "wotlk-here";
  auto r = download(dir / "users", wotlk, "wotlk", server.url("/short"));
  ASSERT_TRUE(r.result.ok()) << r.result.error();

  EXPECT_EQ(read_file(wotlk / "Wow.exe").size(), 300000u);
  EXPECT_EQ(read_file(wotlk / "Data" / "enUS" / "locale.mpq"), "mpq");
  // The temporary archive sits in the root's parent and is deleted after extraction.
  EXPECT_FALSE(fs::exists(dir / "games" / "wow-wotlk-download.tmp"));
  const std::uint64_t size = fs::file_size(zip);
  auto s = states(r);
  // At least the connecting event, one progress event, extracting and done.
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(r.events.front().payload,
            nlohmann::json::parse(R"({"state":"downloading","bytes_done":0,"bytes_total":0,"message":"Connexion au serveur…"})"));
  std::uint64_t last = 0;
  // The events between the first and the last two are progress: each total equals the archive
  // size, bytes_done strictly grows, and the last one reaches the full size.
  for (size_t i = 1; i + 2 < r.events.size(); ++i) {
    const auto& p = r.events[i].payload;
    EXPECT_EQ(p["state"], "downloading");
    EXPECT_EQ(p["bytes_total"], size);
    EXPECT_GT(p["bytes_done"].get<std::uint64_t>(), last);
    last = p["bytes_done"];
    EXPECT_EQ(p["message"], progress_text(last, size));
  }
  EXPECT_EQ(last, size);
  EXPECT_EQ(r.events[r.events.size() - 2].payload,
            nlohmann::json::parse(R"({"state":"extracting","bytes_done":0,"bytes_total":0,"message":"Extraction en cours…"})"));
  EXPECT_EQ(r.events.back().payload,
            nlohmann::json::parse(R"({"state":"done","bytes_done":0,"bytes_total":0,"message":"Client installé !"})"));
}

// Without a length header the total stays 0, and the message shows 0 MB as its second figure.
TEST(ClientDownload, BodyWithoutLengthReportsZeroTotal) {
  TempDir dir;
  TinyHttpServer server;
  fs::path zip = make_client_zip(dir);
  server.route("/c", Route{200, "", zip, false});
  auto r = download(dir / "users", dir / "users" / "wotlk", "wotlk", server.url("/c"));
  ASSERT_TRUE(r.result.ok()) << r.result.error();
  EXPECT_TRUE(fs::exists(dir / "users" / "wotlk" / "Wow.exe"));
  ASSERT_GE(r.events.size(), 4u);
  for (size_t i = 1; i + 2 < r.events.size(); ++i) {
    EXPECT_EQ(r.events[i].payload["bytes_total"], 0);
    EXPECT_EQ(r.events[i].payload["message"], progress_text(r.events[i].payload["bytes_done"], 0));
  }
}

TEST(ClientDownload, RarIsLeftForTheUser) {
  TempDir dir;
  TinyHttpServer server;
  // 1.5 MiB rounds up, which gives the 2 MB in the final message.
  std::string body(3 * 1048576 / 2, 'R');
  server.route("/pub/World%20of%20Warcraft.RAR", Route{200, body});
  fs::path users = dir / "users";
  auto r = download(users, users / "wotlk", "tbc", DEFAULT_CLIENT_URL_WOTLK, server.url("/pub/World%20of%20Warcraft.RAR"));
  ASSERT_TRUE(r.result.ok()) << r.result.error();
  EXPECT_EQ(read_file(users / "wow-tbc-client.rar"), body);
  // The expansion's folder is created empty, ready for the user to extract the archive into it.
  EXPECT_TRUE(fs::is_directory(users / "tbc"));
  EXPECT_TRUE(fs::is_empty(users / "tbc"));
  const auto& last = r.events.back().payload;
  EXPECT_EQ(last["state"], "rar_manual");
  // For a RAR both counts hold the downloaded size rather than zero.
  EXPECT_EQ(last["bytes_done"], body.size());
  EXPECT_EQ(last["bytes_total"], body.size());
  EXPECT_EQ(last["message"], "Téléchargement OK (2 MB). Extrait l'archive " + (users / "wow-tbc-client.rar").string() +
                                 " dans " + (users / "tbc").string() +
                                 " avec WinRAR ou 7-Zip — le client sera détecté automatiquement.");
}

TEST(ClientDownload, FailuresReportTheirTextAndLeaveNoPartialArchive) {
  TempDir dir;
  TinyHttpServer server;
  fs::path users = dir / "users";
  // An archive kept from an earlier RAR download is not the failed one's.
  write_file(users / "wow-tbc-client.rar", "earlier download");

  std::string body(2 * 1048576, 'z');
  // This route stops the connection partway through the 2 MiB body, which the case below checks
  // through bytes_done.
  server.route("/drop.zip", Route{200, body, {}, true, 1048576});
  server.route("/gone.rar", Route{404, "<html>404</html>"});
  server.route("/redirect-to-404", Route{302, "", {}, true, -1, "/nowhere"});
  server.route("/page.zip", Route{200, "<html>not a zip</html>"});

  struct Case {
    std::string label, expansion, url;
    std::string error_prefix;  // of the command's text and the error event's message
    bool error_event;
    bool archive_left;
  };
  std::vector<Case> cases = {
      {"404 from the RAR source", "tbc", server.url("/gone.rar"), "404 Not Found", true, false},
      {"404 after a redirect", "wotlk", server.url("/redirect-to-404"), "404 Not Found", true, false},
      {"connection dropped mid-body", "wotlk", server.url("/drop.zip"), "", true, false},
      {"nothing listening", "wotlk", "http://127.0.0.1:1/client", "", true, false},
      {"a page that is not a zip", "wotlk", server.url("/page.zip"), "invalid zip: ", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The same URL serves as both sources, so the expansion alone decides which one is fetched.
    auto r = download(users, users / "wotlk", c.expansion, c.url, c.url);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error().rfind(c.error_prefix, 0), 0u) << r.result.error();
    EXPECT_FALSE(r.result.error().empty());
    ASSERT_FALSE(r.events.empty());
    const auto& last = r.events.back().payload;
    EXPECT_EQ(last["state"], "error");
    EXPECT_EQ(last["message"], r.result.error());
    // In these cases the RAR name still holds the earlier file, and a zip's temporary archive
    // remains only when the body arrived whole and was rejected as a zip.
    fs::path archive = users / (c.expansion == "tbc" ? "wow-tbc-client.rar" : "wow-wotlk-download.tmp");
    if (c.expansion == "tbc") EXPECT_EQ(read_file(archive), "earlier download");
    else EXPECT_EQ(fs::exists(archive), c.archive_left);
    if (c.label == "connection dropped mid-body") {
      EXPECT_EQ(last["bytes_total"], body.size());
      EXPECT_GT(last["bytes_done"].get<std::uint64_t>(), 0u);
      EXPECT_LT(last["bytes_done"].get<std::uint64_t>(), body.size());
    } else {
      EXPECT_EQ(last["bytes_done"], 0);
      EXPECT_EQ(last["bytes_total"], 0);
    }
    // Clears a leftover temporary archive so each case starts from the same folder.
    fs::remove(users / "wow-wotlk-download.tmp");
  }
}

TEST(ClientDownload, ArchiveThatCannotBeCreated) {
  TempDir dir;
  TinyHttpServer server;
  server.route("/c.zip", Route{200, "PK"});
  // A directory at the temporary archive's name makes its creation fail with the OS text, after
  // the connecting event only.
  fs::create_directories(dir / "users" / "wow-wotlk-download.tmp");
  auto r = download(dir / "users", dir / "users" / "wotlk", "wotlk", server.url("/c.zip"));
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error(), "cannot create temp file: " + testing::os_error_text(EISDIR, 80 /* ERROR_FILE_EXISTS */));
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].payload["state"], "downloading");

  // A client folder that cannot be created: a file stands in its way.
  write_file(dir / "blocked", "file");
  // Here the users root is a regular file, so making the client folder fails before any event is
  // sent.
  auto r2 = download(dir / "blocked", dir / "blocked" / "wotlk", "wotlk");
  ASSERT_FALSE(r2.result.ok());
  EXPECT_EQ(r2.result.error(), "cannot create client dir: " + testing::os_error_text(ENOTDIR, 183 /* ERROR_ALREADY_EXISTS */));
  EXPECT_TRUE(r2.events.empty());
}

// A disk that fills up mid-body (the file size cap fails a write as a full
// disk would): the command ends with the system's text, the partial archive
// is gone, and no error event is sent; no progress event counts bytes that
// were not written.
TEST(ClientDownload, AWriteThatFailsRemovesThePartialArchive) {
#ifdef _WIN32
  GTEST_SKIP() << testing::kNoFileSizeLimits;
#else
  TempDir dir;
  TinyHttpServer server;
  const std::string body(6 * 1048576, 'F');
  server.route("/c.rar", Route{200, body});
  fs::path users = dir / "users";
  auto r = [&] {
    // The cap lets 1 MiB plus 12345 bytes of the 6 MiB body reach the disk; the next write past it
    // fails with EFBIG.
    testing::ScopedFileSizeLimit limit(1048576 + 12345);
    return download(users, users / "wotlk", "tbc", DEFAULT_CLIENT_URL_WOTLK, server.url("/c.rar"));
  }();
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error(), "File too large (os error 27)");
  EXPECT_FALSE(fs::exists(users / "wow-tbc-client.rar"));
  ASSERT_FALSE(r.events.empty());
  // Every event is downloading, so no error event follows, and none counts bytes past the cap.
  for (const auto& e : r.events) {
    EXPECT_EQ(e.payload["state"], "downloading");
    EXPECT_LE(e.payload["bytes_done"].get<std::uint64_t>(), 1048576u + 12345u);
  }
#endif
}

// A symbolic or hard link to a file outside the users folder is planted at the RAR name. The
// download must leave that file's bytes and link count alone and end with its own regular file at
// that name.
TEST(ClientDownload, LinksPlantedAtTheArchiveNameAreReplaced) {
  TempDir dir;
  TinyHttpServer server;
  const std::string body(300000, 'R');
  server.route("/c.rar", Route{200, body});
  const std::string url = server.url("/c.rar");
  fs::path users = dir / "users";
  fs::path victim = dir / "outside" / "victim.bin";
  const std::string victim_bytes = "keep me\n";
  write_file(victim, victim_bytes);
  struct Case {
    std::string label;
    std::function<bool(const fs::path&)> plant;  // false: not on this system
  };
  for (const auto& c : std::vector<Case>{
           {"symbolic link", [&](const fs::path& p) { return testing::make_symlink(victim, p); }},
           {"hard link", [&](const fs::path& p) { fs::create_hard_link(victim, p); return true; }}}) {
    SCOPED_TRACE(c.label);
    fs::create_directories(users);
    fs::remove(users / "wow-tbc-client.rar");
    // A false return means this system could not make the link, and the case is skipped.
    if (!c.plant(users / "wow-tbc-client.rar")) continue;
    auto r = download(users, users / "wotlk", "tbc", DEFAULT_CLIENT_URL_WOTLK, url);
    ASSERT_TRUE(r.result.ok()) << r.result.error();
    EXPECT_FALSE(fs::is_symlink(users / "wow-tbc-client.rar"));
    EXPECT_EQ(read_file(users / "wow-tbc-client.rar"), body);
    EXPECT_EQ(read_file(victim), victim_bytes);
    EXPECT_EQ(fs::hard_link_count(victim), 1u);
  }
}

}  // namespace
}  // namespace qelvarn

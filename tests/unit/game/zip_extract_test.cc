#include "game/zip_extract.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "unit/archive_tools.h"
#include "test_support.h"

namespace qelvarn {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::run_tool;
using testing::TempDir;
using testing::write_file;

struct Entry {
  std::string name;
  std::string data;
  int method = 0;
};

// Writes a zip entry by entry with the Python writer.
fs::path hand_zip(const TempDir& dir, const std::string& file, const nlohmann::json& entries) {
  fs::path script = dir / "zipwriter.py";
  if (!fs::exists(script)) write_file(script, testing::kZipWriterPy);
  fs::path spec = dir / (file + ".json");
  fs::path out = dir / file;
  write_file(spec, nlohmann::json{{"out", out.string()}, {"entries", entries}}.dump());
  EXPECT_EQ(run_tool({"python3", script.string(), spec.string()}), 0);
  return out;
}

// Writes a zip with Python's zipfile; `compression` is its constant name.
fs::path python_zip(const TempDir& dir, const std::string& file, const std::string& compression,
                    const std::vector<Entry>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : entries) list.push_back({e.name, e.data});
  fs::path spec = dir / (file + ".json");
  write_file(spec, list.dump());
  fs::path out = dir / file;
  std::string py =
      "import json, sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[2], 'w', zipfile." + compression + ") as z:\n"
      "    for name, data in json.load(open(sys.argv[1])):\n"
      "        z.writestr(name, data)\n";
  EXPECT_EQ(run_tool({"python3", "-c", py, spec.string(), out.string()}), 0);
  return out;
}

std::string big_text(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of the client\n";
  return s;
}

TEST(ZipExtract, EveryCompressionMethodFromRealTools) {
  TempDir dir;
  const std::string text = big_text(200000);
  const std::string small = "hello\n";
  struct Case {
    std::string label;
    std::function<fs::path()> make;
  };
  std::vector<Case> cases;
  for (std::string c : {"ZIP_STORED", "ZIP_DEFLATED", "ZIP_BZIP2", "ZIP_LZMA"})
    cases.push_back({"python " + c, [&, c] {
                       return python_zip(dir, c + ".zip", c, {{"Client/Wow.exe", text}, {"Client/Data/a.txt", small}});
                     }});
  cases.push_back({"hand-built zstd and xz", [&] {
                     return hand_zip(dir, "zx.zip",
                                     {{{"name", "Client/Wow.exe"}, {"data", text}, {"method", 93}},
                                      {{"name", "Client/Data/a.txt"}, {"data", small}, {"method", 95}}});
                   }});
  // The same tree packed by Info-ZIP and by 7-Zip (deflate, bzip2, LZMA).
  fs::path src = dir / "src";
  write_file(src / "Client" / "Wow.exe", text);
  write_file(src / "Client" / "Data" / "a.txt", small);
  cases.push_back({"info-zip", [&] {
                     fs::path out = dir / "infozip.zip";
                     EXPECT_EQ(run_tool({"zip", "-qr", out.string(), "Client"}, src), 0);
                     return out;
                   }});
  for (std::string m : {"Deflate", "BZip2", "LZMA"})
    cases.push_back({"7z " + m, [&, m] {
                       fs::path out = dir / ("7z-" + m + ".zip");
                       EXPECT_EQ(run_tool({"7z", "a", "-tzip", "-mm=" + m, out.string(), "Client"}, src), 0);
                       return out;
                     }});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path zip = c.make();
    fs::path target = dir / ("out-" + zip.stem().string());
    auto r = extract_zip(zip, target);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(target / "Wow.exe"), text);
    EXPECT_EQ(read_file(target / "Data" / "a.txt"), small);
    EXPECT_FALSE(fs::exists(target / "Client"));
  }
}

TEST(ZipExtract, TopFolderIsDroppedOnlyWhenEveryNameSharesIt) {
  TempDir dir;
  struct Case {
    std::string label;
    nlohmann::json entries;
    std::vector<std::string> files;    // expected relative files
    std::vector<std::string> folders;  // expected relative folders
  };
  std::vector<Case> cases = {
      {"one top folder with its own entry",
       {{{"name", "Client/"}}, {{"name", "Client/Wow.exe"}, {"data", "x"}}, {{"name", "Client/Data/"}}},
       {"Wow.exe"},
       {"Data"}},
      {"one top folder without its own entry",
       {{{"name", "Client/Data/x.mpq"}, {"data", "x"}}, {{"name", "Client/Wow.exe"}, {"data", "x"}}},
       {"Wow.exe", "Data/x.mpq"},
       {}},
      {"two top folders are kept", {{{"name", "A/x"}, {"data", "1"}}, {{"name", "B/y"}, {"data", "2"}}}, {"A/x", "B/y"}, {}},
      {"an entry at the root keeps every name",
       {{{"name", "Client/Wow.exe"}, {"data", "1"}}, {{"name", "readme.txt"}, {"data", "2"}}},
       {"Client/Wow.exe", "readme.txt"},
       {}},
      {"backslash names are kept whole, still split into folders",
       {{{"name", "Top\\"}}, {{"name", "Top\\Data\\"}}, {{"name", "Top\\Wow.exe"}, {"data", "1"}}},
       {"Top/Wow.exe"},
       {"Top/Data"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path zip = hand_zip(dir, "t" + std::to_string(n) + ".zip", c.entries);
    fs::path target = dir / ("out" + std::to_string(n++));
    auto r = extract_zip(zip, target);
    ASSERT_TRUE(r.ok()) << r.error();
    size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it) ++count;
    for (const auto& f : c.files) EXPECT_TRUE(fs::is_regular_file(target / f)) << f;
    for (const auto& f : c.folders) EXPECT_TRUE(fs::is_directory(target / f)) << f;
    // Nothing else was created: every file and every folder on its way.
    std::set<std::string> expected;
    for (const auto& f : c.files)
      for (fs::path p = f; !p.empty(); p = p.parent_path()) expected.insert(p.string());
    for (const auto& f : c.folders) expected.insert(f);
    EXPECT_EQ(count, expected.size());
  }
}

TEST(ZipExtract, UnsafeNamesAreSkippedAndNothingLeavesTheTarget) {
  TempDir dir;
  fs::path zip = hand_zip(dir, "evil.zip",
                          {{{"name", "../evil.txt"}, {"data", "x"}},
                           {{"name", "/abs.txt"}, {"data", "x"}},
                           {{"name", "\\abs2.txt"}, {"data", "x"}},
                           {{"name", "C:evil.txt"}, {"data", "x"}},
                           {{"name", "a/../../evil2.txt"}, {"data", "x"}},
                           {{"name", "a\\..\\..\\evil3.txt"}, {"data", "x"}},
                           {{"name", "ok/good.txt"}, {"data", "fine"}}});
  fs::path target = dir / "in" / "target";
  auto r = extract_zip(zip, target);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(target / "ok" / "good.txt"), "fine");
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().extension() == ".txt" && e.path().filename().string().rfind("evil", 0) == 0) << e.path();
  EXPECT_FALSE(fs::exists("/abs.txt"));
  EXPECT_FALSE(fs::exists(target / "a"));
}

TEST(ZipExtract, LinksAlreadyInTheTargetAreNeverFollowed) {
  TempDir dir;
  fs::path outside = dir / "outside";
  write_file(outside / "victim.txt", "untouched");
  fs::path target = dir / "target";
  fs::create_directories(target);
  fs::create_directory_symlink(outside, target / "linkdir");
  fs::create_symlink(outside / "victim.txt", target / "linkfile");

  struct Case {
    std::string name;
    std::string prefix;
  };
  for (const auto& c : std::vector<Case>{{"linkdir/victim.txt", "mkdir " + (target / "linkdir").string() + ": "},
                                         {"linkdir/new.txt", "mkdir " + (target / "linkdir").string() + ": "},
                                         {"linkdir/sub/", "mkdir " + (target / "linkdir" / "sub").string() + ": "},
                                         {"linkfile", "create " + (target / "linkfile").string() + ": "}}) {
    SCOPED_TRACE(c.name);
    // A second name at the root keeps the first name's folder.
    fs::path zip = hand_zip(dir, "l.zip", {{{"name", c.name}, {"data", "overwritten"}}, {{"name", "x"}, {"data", "x"}}});
    auto r = extract_zip(zip, target);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
  }
  EXPECT_EQ(read_file(outside / "victim.txt"), "untouched");
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_FALSE(fs::exists(outside / "sub"));
}

TEST(ZipExtract, LinkEntriesBecomePlainFiles) {
  TempDir dir;
  fs::path src = dir / "src";
  write_file(src / "real.txt", "data");
  fs::create_symlink("/etc/passwd", src / "link");
  fs::path zip = dir / "links.zip";
  ASSERT_EQ(run_tool({"zip", "-qy", zip.string(), "real.txt", "link"}, src), 0);
  fs::path target = dir / "out";
  auto r = extract_zip(zip, target);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(fs::is_symlink(target / "link"));
  EXPECT_EQ(read_file(target / "link"), "/etc/passwd");
  EXPECT_EQ(read_file(target / "real.txt"), "data");
}

TEST(ZipExtract, FailuresCarryTheirMessages) {
  TempDir dir;
  // Missing archive, a file that is not a zip, a download cut short.
  auto r = extract_zip(dir / "missing.zip", dir / "out");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot open zip: No such file or directory (os error 2)");

  write_file(dir / "page.zip", "<html><body>404 Not Found</body></html>\n");
  r = extract_zip(dir / "page.zip", dir / "out");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("invalid zip: ", 0), 0u) << r.error();

  fs::path whole = python_zip(dir, "whole.zip", "ZIP_DEFLATED", {{"a.txt", big_text(50000)}});
  std::string bytes = read_file(whole);
  write_file(dir / "cut.zip", bytes.substr(0, bytes.size() / 2));
  r = extract_zip(dir / "cut.zip", dir / "out");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("invalid zip: ", 0), 0u) << r.error();
  EXPECT_FALSE(fs::exists(dir / "out" / "a.txt"));
}

TEST(ZipExtract, EncryptedThirdEntryStopsAfterTheFirstTwo) {
  TempDir dir;
  fs::path src = dir / "src";
  write_file(src / "a.txt", "one");
  write_file(src / "b.txt", "two");
  write_file(src / "c.txt", "secret");
  write_file(src / "d.txt", "four");
  fs::path zip = dir / "mixed.zip";
  ASSERT_EQ(run_tool({"zip", "-q", zip.string(), "a.txt", "b.txt"}, src), 0);
  ASSERT_EQ(run_tool({"zip", "-q", "-P", "pw", zip.string(), "c.txt"}, src), 0);
  ASSERT_EQ(run_tool({"zip", "-q", zip.string(), "d.txt"}, src), 0);
  fs::path target = dir / "out";
  auto r = extract_zip(zip, target);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("zip entry 2: ", 0), 0u) << r.error();
  EXPECT_EQ(read_file(target / "a.txt"), "one");
  EXPECT_EQ(read_file(target / "b.txt"), "two");
  EXPECT_FALSE(fs::exists(target / "c.txt"));
  EXPECT_FALSE(fs::exists(target / "d.txt"));
}

TEST(ZipExtract, DamagedContentIsAWriteFailureOfItsFile) {
  TempDir dir;
  // A stored entry whose checksum does not match its bytes.
  fs::path zip = hand_zip(dir, "crc.zip", {{{"name", "bad.bin"}, {"data", "payload"}, {"crc", 1234}}});
  auto r = extract_zip(zip, dir / "out");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("write " + (dir / "out" / "bad.bin").string() + ": ", 0), 0u) << r.error();
}

TEST(ZipExtract, EmptyArchiveAndReplacedFiles) {
  TempDir dir;
  fs::path empty = python_zip(dir, "empty.zip", "ZIP_STORED", {});
  auto r = extract_zip(empty, dir / "out");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(!fs::exists(dir / "out") || fs::is_empty(dir / "out"));

  write_file(dir / "out" / "Wow.exe", std::string(10000, 'o'));
  fs::path zip = python_zip(dir, "new.zip", "ZIP_DEFLATED", {{"Wow.exe", "new"}});
  r = extract_zip(zip, dir / "out");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(dir / "out" / "Wow.exe"), "new");
}

TEST(ZipExtract, NamesAreDecodedAsUtf8OrCodePage437) {
  TempDir dir;
  // "Données" flagged UTF-8, and "caf\x82" in code page 437 ("café").
  fs::path zip = hand_zip(dir, "names.zip",
                          {{{"raw_name", "446f6e6ec3a96573"}, {"flags", 0x800}, {"data", "1"}},
                           {{"raw_name", "63616682"}, {"data", "2"}}});
  auto r = extract_zip(zip, dir / "out");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(dir / "out" / "Donn\xC3\xA9" "es"), "1");
  EXPECT_EQ(read_file(dir / "out" / "caf\xC3\xA9"), "2");
}

}  // namespace
}  // namespace qelvarn

/*
 * Tests extract_zip and is_unsafe_zip_name by building archives, extracting them into temporary
 * folders, and checking the resulting trees and error messages. Archives come from several
 * sources: real tools (zip, 7z, Python's zipfile), a Python writer fed JSON entries, or RawZip
 * byte by byte. On Windows the tool-made archives are build fixtures, and hand_zip writes stored
 * entries itself. tree_of turns a folder into a map from relative path to content, so a whole
 * extraction can be compared with bsdtar's or with a source tree. The cases cover compression
 * methods, dropping of a shared top folder, unsafe and Windows-invalid names, links and planted
 * files in the target, damaged or hostile archives, and the prefix each failure's message starts
 * with.
 */
#include "game/zip_extract.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "unit/archive_tools.h"
#include "platform/files.h"
#include "platform/path_bytes.h"
#include "test_support.h"
#include "unit/links.h"

namespace qelvarn {
namespace {
namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
#ifndef _WIN32
using testing::have_tool;
using testing::run_tool;
#endif
using testing::TempDir;
using testing::write_file;

// One file for python_zip: its path inside the archive and its content, passed to zipfile's
// writestr as a pair.
struct Entry {
  std::string name;
  std::string data;
  int method = 0;
};

// Builds a zip byte by byte, for layouts no tool writes: records that share a
// local entry, folders marked only by attributes, damaged data.
class RawZip {
 public:
  // Where a local entry starts in body_, plus the checksum, sizes and method written into it.
  // record() repeats these in a central record that points back at the entry, so two records given
  // the same Local share one entry.
  struct Local {
    std::uint32_t offset, crc, csize, usize;
    std::uint16_t method;
  };
  // A Unix regular-file mode (octal 100644) shifted into the high 16 bits of the external
  // attributes, where Unix hosts keep the mode; record() uses it by default together with host 3.
  static constexpr std::uint32_t kUnixFile = 0100644u << 16;

  // Appends a local entry holding `data` as stored bytes of `method`.
  Local local(const std::string& name, const std::string& data, std::uint16_t method = 0,
              std::optional<std::uint32_t> usize = {}, const std::string& extra = "") {
    // The offset is body_'s size before this entry is appended. With an explicit usize the bytes
    // are a compressed stream, and their own checksum would not describe the output, so the
    // checksum of no bytes is written instead. csize is always the length of the bytes given.
    Local l{static_cast<std::uint32_t>(body_.size()), crc(usize ? "" : data), static_cast<std::uint32_t>(data.size()),
            usize.value_or(static_cast<std::uint32_t>(data.size())), method};
    // Fields follow the zip local header order: signature, version needed, flags, method, time and
    // date, checksum, both sizes, then name and extra lengths; flags are zero, so no data
    // descriptor follows the data.
    put32(body_, 0x04034b50);
    put16(body_, 20);
    put16(body_, 0);
    put16(body_, method);
    put32(body_, 0x00210000);
    put32(body_, l.crc);
    put32(body_, l.csize);
    put32(body_, l.usize);
    put16(body_, static_cast<std::uint16_t>(name.size()));
    put16(body_, static_cast<std::uint16_t>(extra.size()));
    // The data sits directly after name and extra, where a reader finds it from the header's two
    // lengths.
    body_ += name + extra + data;
    return l;
  }
  // Appends a central record for the local entry `l` under `name`.
  void record(const std::string& name, const Local& l, std::uint8_t host = 3, std::uint32_t attributes = kUnixFile,
              const std::string& extra = "") {
    // Central records collect in central_ apart from body_, and bytes() places them after all
    // local entries, so records can be written in any order and may point at any earlier Local.
    put32(central_, 0x02014b50);
    central_ += static_cast<char>(20);
    // The version-made-by pair: the spec version and the host byte, which tells readers how to
    // read the external attributes (host 0 DOS attribute bits, host 3 a Unix mode in the high
    // half).
    central_ += static_cast<char>(host);
    put16(central_, 20);
    put16(central_, 0);
    put16(central_, l.method);
    put32(central_, 0x00210000);
    put32(central_, l.crc);
    put32(central_, l.csize);
    put32(central_, l.usize);
    put16(central_, static_cast<std::uint16_t>(name.size()));
    put16(central_, static_cast<std::uint16_t>(extra.size()));
    put32(central_, 0);  // comment length, disk
    // Internal attributes, then the external attributes, which carry either DOS bits or the Unix
    // mode.
    put16(central_, 0);
    put32(central_, attributes);
    // Offset of the local header from the archive's start; body_ begins at offset 0, so l.offset
    // is already absolute.
    put32(central_, l.offset);
    central_ += name + extra;
    // count_ is 16 bits wide, like the count fields of the plain end record it feeds.
    ++count_;
  }
  // A stored entry plus its one record, with the default Unix file attributes.
  void file(const std::string& name, const std::string& data) { record(name, local(name, data)); }
  // Joins local entries, central directory and a 22-byte end record with no comment;
  // HostileArchivesFailWithoutHarm relies on finding that record at size − 22.
  std::string bytes() const {
    std::string out = body_ + central_;
    put32(out, 0x06054b50);
    // Both disk numbers are zero in one 32-bit write, then come the entry count on this disk and
    // the total count.
    put32(out, 0);
    put16(out, count_);
    put16(out, count_);
    put32(out, static_cast<std::uint32_t>(central_.size()));
    // The directory offset equals body_'s size, because the directory follows the last local entry
    // directly.
    put32(out, static_cast<std::uint32_t>(body_.size()));
    put16(out, 0);
    return out;
  }

  // Bitwise CRC-32 as zip uses it: start from all ones, fold in each byte low bit first with the
  // reflected polynomial, and invert at the end. No lookup table is used, so each byte costs eight
  // steps.
  static std::uint32_t crc(const std::string& data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
  }
  // The Info-ZIP Unicode path field, made for a plain name of checksum `for_crc`.
  static std::string unicode_path(const std::string& utf8, std::uint32_t for_crc) {
    // Field body: version byte 1, the CRC-32 of the plain name in the same header, then the UTF-8
    // name. The checksum ties the field to the name it accompanies.
    std::string v(1, '\x01');
    put32(v, for_crc);
    v += utf8;
    std::string x;
    // Extra field header: the 0x7075 tag, then the body's length, little-endian like every zip
    // field.
    put16(x, 0x7075);
    put16(x, static_cast<std::uint16_t>(v.size()));
    return x + v;
  }
  // Little-endian, low byte first, as every zip integer is stored; put32 is two put16 calls with
  // the low half first.
  static void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  static void put32(std::string& s, std::uint32_t v) {
    put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(s, static_cast<std::uint16_t>(v >> 16));
  }

 private:
  // body_ holds local entries with their data and central_ the records; they stay apart until
  // bytes() joins them.
  std::string body_, central_;
  std::uint16_t count_ = 0;
};

#ifdef _WIN32
// The archives that the real tools made at build time (the tests run under
// Wine, where the Linux tools cannot be started): the one named `file`,
// copied into `dir`.
fs::path fixture_zip(const TempDir& dir, const std::string& file) { return testing::fixture_archive(dir.path(), file); }

// The entry data as the writer takes it: text whose code points are bytes.
std::string latin1(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // ASCII bytes pass through. Any other lead byte is taken as a two-byte UTF-8 sequence and
    // becomes the one byte it encodes. For example, C3 A9 gives ((0xC3 & 3) << 6) | (0xA9 & 0x3f)
    // = 0xC0 | 0x29 = 0xE9.
    if (c < 0x80) out += static_cast<char>(c);
    else out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3f));
  }
  return out;
}
#endif

// Writes a zip entry by entry with the Python writer. On Windows the
// writer's stored entries are written here the same way, byte for byte;
// archives with compressed entries come from the build's fixtures.
fs::path hand_zip(const TempDir& dir, const std::string& file, const nlohmann::json& entries) {
#ifdef _WIN32
  // No compression is done here, so an entry with any nonzero method makes the whole archive come
  // from the build's fixtures instead.
  for (const auto& e : entries)
    if (e.value("method", 0) != 0) return fixture_zip(dir, file);
  std::string body, central;
  for (const auto& e : entries) {
    // Data is converted the way the Python writer takes its strings, so both platforms store the
    // same bytes.
    const std::string data = latin1(e.value("data", std::string()));
    std::string name;
    if (e.contains("raw_name")) {
      // raw_name gives the name as hex digit pairs, so names that JSON or UTF-8 could not carry
      // can be set; a trailing odd digit is ignored.
      const std::string hex = e["raw_name"];
      for (size_t i = 0; i + 1 < hex.size(); i += 2) name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    } else {
      name = e["name"];
    }
    const auto flags = static_cast<std::uint16_t>(e.value("flags", 0));
    // An explicit crc lets a test store a checksum that does not match the data, as
    // DamagedContentIsAWriteFailureOfItsFile does.
    const std::uint32_t crc = e.contains("crc") ? e["crc"].get<std::uint32_t>() : RawZip::crc(data);
    const auto offset = static_cast<std::uint32_t>(body.size());
    // Entries are stored, so the compressed and uncompressed sizes are the same number.
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto name_size = static_cast<std::uint16_t>(name.size());
    // Local header: signature, version, flags, stored method and fixed time and date, checksum,
    // both sizes, name length, and an empty extra field.
    for (std::uint32_t v : {0x04034b50u}) RawZip::put32(body, v);
    for (std::uint16_t v : {std::uint16_t{63}, flags, std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{0x21}})
      RawZip::put16(body, v);
    for (std::uint32_t v : {crc, size, size}) RawZip::put32(body, v);
    for (std::uint16_t v : {name_size, std::uint16_t{0}}) RawZip::put16(body, v);
    body += name + data;
    // A central record with the same values, its own version-made-by value, zero extra and comment
    // lengths, zero disk and internal attributes, and the local header's offset.
    RawZip::put32(central, 0x02014b50u);
    for (std::uint16_t v : {std::uint16_t{0x033f}, std::uint16_t{63}, flags, std::uint16_t{0}, std::uint16_t{0},
                            std::uint16_t{0x21}})
      RawZip::put16(central, v);
    for (std::uint32_t v : {crc, size, size}) RawZip::put32(central, v);
    for (std::uint16_t v : {name_size, std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{0}})
      RawZip::put16(central, v);
    // External attributes are zero, then comes the offset of this entry's local header.
    for (std::uint32_t v : {0u, offset}) RawZip::put32(central, v);
    central += name;
  }
  // A 16-bit count, as the plain end record holds it.
  const auto count = static_cast<std::uint16_t>(entries.size());
  std::string end;
  RawZip::put32(end, 0x06054b50u);
  // Both disk numbers are zero, then come the entries on this disk and in total.
  for (std::uint16_t v : {std::uint16_t{0}, std::uint16_t{0}, count, count}) RawZip::put16(end, v);
  RawZip::put32(end, static_cast<std::uint32_t>(central.size()));
  RawZip::put32(end, static_cast<std::uint32_t>(body.size()));
  RawZip::put16(end, 0);
  // The layout matches RawZip::bytes(): local entries, then directory, then an end record with no
  // comment.
  write_file(dir / file, body + central + end);
  return dir / file;
#else
  // The writer script is written once per temporary folder and reused by later calls in the same
  // test.
  fs::path script = dir / "zipwriter.py";
  if (!fs::exists(script)) write_file(script, testing::kZipWriterPy);
  fs::path spec = dir / (file + ".json");
  fs::path out = dir / file;
  // The spec names the output path and passes entries through as the test wrote them, so keys such
  // as raw_name, flags, crc and method reach the writer.
  write_file(spec, nlohmann::json{{"out", out.string()}, {"entries", entries}}.dump());
  // A writer failure is reported, but the output path is returned either way.
  EXPECT_EQ(run_tool({"python3", script.string(), spec.string()}), 0);
  return out;
#endif
}

// Writes a zip with Python's zipfile; `compression` is its constant name.
// (On Windows the build made it: tests/unit/game/zip_fixtures.py.)
fs::path python_zip(const TempDir& dir, const std::string& file, const std::string& compression,
                    const std::vector<Entry>& entries) {
#ifdef _WIN32
  (void)compression, (void)entries;
  return fixture_zip(dir, file);
#else
  // Entries reach zipfile as [name, data] pairs in a JSON file, so the script needs no quoting of
  // test data.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : entries) list.push_back({e.name, e.data});
  fs::path spec = dir / (file + ".json");
  write_file(spec, list.dump());
  fs::path out = dir / file;
  // The compression name is spliced in as a zipfile attribute; for example, "ZIP_LZMA" gives
  // zipfile.ZIP_LZMA. argv[1] is the spec and argv[2] the output.
  std::string py =
      "import json, sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[2], 'w', zipfile." + compression + ") as z:\n"
      "    for name, data in json.load(open(sys.argv[1])):\n"
      "        z.writestr(name, data)\n";
  EXPECT_EQ(run_tool({"python3", "-c", py, spec.string(), out.string()}), 0);
  return out;
#endif
}

// An archive made by running `argv` in `cwd` (on Windows: made by the build).
fs::path tool_zip(const TempDir& dir, const std::string& file, const std::vector<std::string>& argv,
                  const fs::path& cwd) {
#ifdef _WIN32
  (void)argv, (void)cwd;
  return fixture_zip(dir, file);
#else
  // The tool runs in cwd, so relative names in argv are read from there. argv must write to dir /
  // file for the returned path to exist.
  EXPECT_EQ(run_tool(argv, cwd), 0);
  return dir / file;
#endif
}

// Every file and folder below `dir`: relative path to "folder" or the
// file's content.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  // A missing folder gives an empty map, so a target that extraction never created can still be
  // compared.
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  // recursive_directory_iterator does not descend into linked folders by default, so a link is
  // recorded once and its target is not walked.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    // Links are checked first because is_directory follows links, and a link to a folder would
    // otherwise read as "folder". Contents carry a "file:" prefix so they cannot equal either
    // marker.
    if (e.is_symlink()) out[rel] = "link";
    else if (e.is_directory()) out[rel] = "folder";
    else out[rel] = "file:" + read_file(e.path());
  }
  return out;
}

#ifndef _WIN32
// What bsdtar extracts from `zip` (in a UTF-8 locale), or nothing when it fails.
std::optional<std::map<std::string, std::string>> bsdtar_tree(const fs::path& zip, const fs::path& out) {
  // bsdtar extracts into an existing folder, and the UTF-8 locale decides how it writes names
  // outside ASCII.
  fs::create_directories(out);
  // Any nonzero exit gives no tree, so callers can tell a refused archive from an empty one.
  if (run_tool({"env", "LC_ALL=C.UTF-8", "bsdtar", "-xf", zip.string(), "-C", out.string()}) != 0) return std::nullopt;
  return tree_of(out);
}
#endif

std::string big_text(size_t n) {
  std::string s;
  // Lines are appended until at least n bytes exist, so the result may overrun n by part of one
  // line. i * 7919 % 1000 varies the numbers (i = 1 gives 919, i = 2 gives 838), so compressors
  // get text that repeats without being constant.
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
  // c is captured by copy because each lambda runs after this loop has ended; dir, text and small
  // are captured by reference and outlive every call.
  for (std::string c : {"ZIP_STORED", "ZIP_DEFLATED", "ZIP_BZIP2", "ZIP_LZMA"})
    cases.push_back({"python " + c, [&, c] {
                       return python_zip(dir, c + ".zip", c, {{"Client/Wow.exe", text}, {"Client/Data/a.txt", small}});
                     }});
  // Methods 93 and 95 are the zstd and xz of the label; on Windows hand_zip takes this archive
  // from the fixtures.
  cases.push_back({"hand-built zstd and xz", [&] {
                     return hand_zip(dir, "zx.zip",
                                     {{{"name", "Client/Wow.exe"}, {"data", text}, {"method", 93}},
                                      {{"name", "Client/Data/a.txt"}, {"data", small}, {"method", 95}}});
                   }});
  // The same tree packed by Info-ZIP and by 7-Zip (deflate, bzip2, LZMA).
  fs::path src = dir / "src";
  // The source tree for zip and 7z. Both run inside src, so archive names begin with Client/.
  write_file(src / "Client" / "Wow.exe", text);
  write_file(src / "Client" / "Data" / "a.txt", small);
  cases.push_back({"info-zip", [&] {
                     return tool_zip(dir, "infozip.zip", {"zip", "-qr", (dir / "infozip.zip").string(), "Client"}, src);
                   }});
  // m is captured by copy for the same reason as c above.
  for (std::string m : {"Deflate", "BZip2", "LZMA"})
    cases.push_back({"7z " + m, [&, m] {
                       const std::string file = "7z-" + m + ".zip";
                       return tool_zip(dir, file, {"7z", "a", "-tzip", "-mm=" + m, (dir / file).string(), "Client"}, src);
                     }});

  // make runs here, inside the trace, so a failing tool is reported under its case's label.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path zip = c.make();
    // The stem keeps each case's output apart; for example, "7z-LZMA.zip" extracts into
    // out-7z-LZMA.
    fs::path target = dir / ("out-" + zip.stem().string());
    auto r = extract_zip(zip, target);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(target / "Wow.exe"), text);
    EXPECT_EQ(read_file(target / "Data" / "a.txt"), small);
    // A Client folder in the target would mean the shared top folder was kept rather than dropped.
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
  // files lists the regular files that must appear; folders lists folders that must exist even
  // with no file inside.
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
  // n numbers both the archive and the output folder, so no case writes into another's.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path zip = hand_zip(dir, "t" + std::to_string(n) + ".zip", c.entries);
    fs::path target = dir / ("out" + std::to_string(n++));
    auto r = extract_zip(zip, target);
    ASSERT_TRUE(r.ok()) << r.error();
    size_t count = 0;
    // Counts every path extraction made below the target, for comparison with the expected set
    // below.
    for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it) ++count;
    for (const auto& f : c.files) EXPECT_TRUE(fs::is_regular_file(target / f)) << f;
    for (const auto& f : c.folders) EXPECT_TRUE(fs::is_directory(target / f)) << f;
    // Nothing else was created: every file and every folder on its way.
    std::set<std::string> expected;
    // Each file adds itself and every folder above it; for example, "Data/x.mpq" adds "Data/x.mpq"
    // and "Data". The set drops folders shared by several files.
    for (const auto& f : c.files)
      for (fs::path p = f; !p.empty(); p = p.parent_path()) expected.insert(p.string());
    for (const auto& f : c.folders) expected.insert(f);
    // Equal counts plus the checks above mean no extra path was made, such as a kept "Client"
    // folder.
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
  // The target sits two levels below dir, so a name climbing one or two levels would still land
  // inside dir, where the scan below finds it.
  fs::path target = dir / "in" / "target";
  auto r = extract_zip(zip, target);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(target / "ok" / "good.txt"), "fine");
  // Any file named evil*.txt anywhere under dir would mean a climbing name was written.
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().extension() == ".txt" && e.path().filename().string().rfind("evil", 0) == 0) << e.path();
  // The absolute name must not reach the file-system root either.
  EXPECT_FALSE(fs::exists("/abs.txt"));
  // Not even the folder "a" is made: the name is refused as a whole, before any folder on its way
  // is created.
  EXPECT_FALSE(fs::exists(target / "a"));
}

// Names that are ordinary on Linux but not on Windows: skipped only where
// Windows' rules apply; the general rules hold everywhere.
TEST(ZipExtract, WindowsNameRules) {
  // Each name comes with its expected answer without Windows rules and with them; every name
  // unsafe everywhere is also unsafe under Windows rules.
  struct Case {
    std::string_view name;
    bool unsafe_everywhere;
    bool unsafe_on_windows;
  };
  const Case cases[] = {
      {"ok/plain.txt", false, false},
      {"Data/enUS/patch-enUS.MPQ", false, false},
      {"a.b.c/file", false, false},
      {"CONSOLE.txt", false, false},
      {"COM0", false, false},
      {"LPT10", false, false},
      {"nul", false, true},
      {"a/NUL.txt", false, true},
      {"Con", false, true},
      {"aux.tar.gz", false, true},
      {"prn /x", false, true},
      {"dir/com1", false, true},
      {"LPT9.log", false, true},
      {"CON .txt", false, true},
      {"file.txt:stream", false, true},
      {"dir/x:$DATA", false, true},
      {"trailing.", false, true},
      {"trailing /x", false, true},
      {"bad<.txt", false, true},
      {"bad>.txt", false, true},
      {"bad|.txt", false, true},
      {"bad?.txt", false, true},
      {"bad*.txt", false, true},
      {"bad\".txt", false, true},
      {"dir/bad\x01.txt", false, true},
      {"tab\tname", false, true},
      {"CONIN$", false, true},
      {"Data/CONOUT$", false, true},
      {"conout$.log", false, true},
      {"COM\xC2\xB9", false, true},            // COM¹
      {"lpt\xC2\xB3.txt", false, true},        // lpt³.txt
      {"COM\xC2\xB2 .x", false, true},         // COM² .x
      {"COM\xC2\xB4", false, false},           // COM´: no device
      {"LPT\xC2\xB9x", false, false},
      {"C:evil", true, true},
      {"\\\\server\\share\\x", true, true},
      {"\\\\?\\C:\\x", true, true},
      {"\\\\.\\PhysicalDrive0", true, true},
      {"/abs", true, true},
      {"a/../../x", true, true},
  };
  // The second argument turns Windows rules on, so each name is checked both ways.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(is_unsafe_zip_name(c.name, false), c.unsafe_everywhere);
    EXPECT_EQ(is_unsafe_zip_name(c.name, true), c.unsafe_on_windows);
  }
}

// The same names in a real archive: where Windows' rules apply they are
// skipped, with nothing made for them (no device opened, no alternate data
// stream written beside a file); elsewhere they are ordinary files.
TEST(ZipExtract, NamesAgainstWindowsRulesAreSkippedThere) {
  TempDir dir;
  // The platform decides which outcome is expected, so the same archive is checked everywhere.
  const bool windows = platform::windows_file_names();
  const std::vector<std::string> names = {"nul", "a/NUL.txt", "aux.tar.gz", "COM1", "file.txt:stream", "trailing.",
                                          "trailing /x", "CON .txt", "bad<.txt", "bad|.txt", "bad?.txt", "bad*.txt",
                                          "bad\".txt", "bad\x01.txt", "CONIN$", "Data/CONOUT$",
                                          "COM\xC2\xB9", "LPT\xC2\xB3.txt"};
  nlohmann::json entries = nlohmann::json::array();
  // An ordinary first entry and an ordinary last entry show that extraction goes on past each
  // skipped name.
  entries.push_back({{"name", "file.txt"}, {"data", "the file"}});
  for (std::size_t i = 0; i < names.size(); ++i)
    entries.push_back({{"name", names[i]}, {"data", "entry " + std::to_string(i)}, {"flags", 0x800}});
  entries.push_back({{"name", "z-last.txt"}, {"data", "the last file"}});
  // The capture starts before extraction, so every record logged during the run is kept.
  LogCapture logs;
  fs::path zip = hand_zip(dir, "names.zip", entries);
  const fs::path target = dir / "out";
  auto r = extract_zip(zip, target);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(target / "file.txt"), "the file");
  std::set<std::string> made;
  for (const auto& e : fs::recursive_directory_iterator(target)) made.insert(e.path().lexically_relative(target).generic_string());
  if (windows) {
    // Under Windows rules only the two ordinary files appear. Nothing is made for a skipped name,
    // not even a folder such as a/ or Data/.
    EXPECT_EQ(made, (std::set<std::string>{"file.txt", "z-last.txt"}));
    std::size_t skipped = 0;
    for (const auto& rec : logs.records())
      if (rec.message == "unsafe archive entry skipped") ++skipped;
    // Exactly one log record per skipped name.
    EXPECT_EQ(skipped, names.size());
  } else {
    // Elsewhere each name is an ordinary path whose file holds its own index.
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(read_file(target / platform::path_from_utf8(names[i])), "entry " + std::to_string(i)) << names[i];
  }
}

// Folder and file names outside ASCII, nested past the old 260-character
// limit of Windows paths.
TEST(ZipExtract, DeepNamesOutsideAscii) {
  TempDir dir;
  std::string name;
  // Twenty folder levels, each name holding multibyte UTF-8 characters and the level's index, so
  // no two levels share a name.
  for (int i = 0; i < 20; ++i) name += "D\xC3\xB6ssi\xC3\xA9r-\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0-" + std::to_string(i) + "/";
  name += "realmlist-\xE9\x9F\xB3.wtf";
  // Flag 0x800 makes the long name UTF-8. The second entry also begins with Client, so that folder
  // is dropped.
  fs::path zip = hand_zip(dir, "deep.zip", {{{"name", "Client/" + name}, {"data", "set realmlist x"}, {"flags", 0x800}},
                                            {{"name", "Client/Wow.exe"}, {"data", "MZ"}}});
  // The target's own name lies outside ASCII too.
  const fs::path target = dir / platform::path_from_utf8("Cli\xC3\xABnt");
  auto r = extract_zip(zip, target);
  ASSERT_TRUE(r.ok()) << r.error();
  const fs::path file = target / platform::path_from_utf8(name);
  // The native path must run past 300 units, beyond the 260 limit named above.
  EXPECT_GT(file.native().size(), 300u);
  // platform::read_file returns a result with an error, so a failure shows why the long path could
  // not be read.
  auto content = platform::read_file(file);
  ASSERT_TRUE(content.ok()) << content.error().display();
  EXPECT_EQ(*content, "set realmlist x");
  EXPECT_EQ(read_file(target / "Wow.exe"), "MZ");
}

// (On Windows: reparse points, symbolic links made by CreateSymbolicLinkW.)
TEST(ZipExtract, LinksAlreadyInTheTargetAreNeverFollowed) {
  TempDir dir;
  fs::path outside = dir / "outside";
  write_file(outside / "victim.txt", "untouched");
  fs::path target = dir / "target";
  fs::create_directories(target);
  // Where make_symlink cannot make the folder link, the whole test is skipped rather than failed.
  if (!testing::make_symlink(outside, target / "linkdir", true)) GTEST_SKIP() << testing::kNoSymlinks;
  ASSERT_TRUE(testing::make_symlink(outside / "victim.txt", target / "linkfile"));

  struct Case {
    std::string name;
    std::string prefix;
  };
  // Every name passes through linkdir. Each must fail when creating a folder at a path through the
  // link, so the error starts with "mkdir" and that path.
  for (const auto& c : std::vector<Case>{{"linkdir/victim.txt", "mkdir " + (target / "linkdir").string() + ": "},
                                         {"linkdir/new.txt", "mkdir " + (target / "linkdir").string() + ": "},
                                         {"linkdir/sub/", "mkdir " + (target / "linkdir" / "sub").string() + ": "}}) {
    SCOPED_TRACE(c.name);
    // A second name at the root keeps the first name's folder.
    fs::path zip = hand_zip(dir, "l.zip", {{{"name", c.name}, {"data", "overwritten"}}, {{"name", "x"}, {"data", "x"}}});
    // The same target is reused for every case, so the links stay in place throughout.
    auto r = extract_zip(zip, target);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
  }
  // After all cases, nothing outside the target was changed or created through the link.
  EXPECT_EQ(read_file(outside / "victim.txt"), "untouched");
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_FALSE(fs::exists(outside / "sub"));
  // A link at a file's own name is replaced: see PlantedNamesAreReplaced.
  EXPECT_TRUE(fs::is_symlink(target / "linkfile"));
}

TEST(ZipExtract, LinkEntriesBecomePlainFiles) {
  TempDir dir;
  fs::path src = dir / "src";
  write_file(src / "real.txt", "data");
#ifndef _WIN32
  // The link exists only on POSIX; on Windows the archive comes from the fixtures.
  fs::create_symlink("/etc/passwd", src / "link");
#endif
  // zip -y stores the link itself, with its target text as the entry's data, instead of following
  // it.
  fs::path zip = tool_zip(dir, "links.zip", {"zip", "-qy", (dir / "links.zip").string(), "real.txt", "link"}, src);
  fs::path target = dir / "out";
  auto r = extract_zip(zip, target);
  ASSERT_TRUE(r.ok()) << r.error();
  // The link entry becomes a regular file holding the link's target text.
  EXPECT_FALSE(fs::is_symlink(target / "link"));
  EXPECT_EQ(read_file(target / "link"), "/etc/passwd");
  EXPECT_EQ(read_file(target / "real.txt"), "data");
}

TEST(ZipExtract, FailuresCarryTheirMessages) {
  TempDir dir;
  // Missing archive, a file that is not a zip, a download cut short.
  auto r = extract_zip(dir / "missing.zip", dir / "out");
  ASSERT_FALSE(r.ok());
  // The message text differs by platform, so the expected text is built from both error codes.
  EXPECT_EQ(r.error(), "cannot open zip: " + testing::os_error_text(ENOENT, 2 /* ERROR_FILE_NOT_FOUND */));

  // An HTML page saved under a zip name, as a failed download leaves it.
  write_file(dir / "page.zip", "<html><body>404 Not Found</body></html>\n");
  r = extract_zip(dir / "page.zip", dir / "out");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("invalid zip: ", 0), 0u) << r.error();

  fs::path whole = python_zip(dir, "whole.zip", "ZIP_DEFLATED", {{"a.txt", big_text(50000)}});
  std::string bytes = read_file(whole);
  // Only the first half is kept, so the directory and the end record are gone.
  write_file(dir / "cut.zip", bytes.substr(0, bytes.size() / 2));
  r = extract_zip(dir / "cut.zip", dir / "out");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("invalid zip: ", 0), 0u) << r.error();
  // A failure while reading the archive's structure leaves no file in the target.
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
#ifdef _WIN32
  fixture_zip(dir, "mixed.zip");
#else
  // Three zip runs append to one archive in order, so the entries are a, b, c, d and only c is
  // encrypted.
  ASSERT_EQ(run_tool({"zip", "-q", zip.string(), "a.txt", "b.txt"}, src), 0);
  ASSERT_EQ(run_tool({"zip", "-q", "-P", "pw", zip.string(), "c.txt"}, src), 0);
  ASSERT_EQ(run_tool({"zip", "-q", zip.string(), "d.txt"}, src), 0);
#endif
  fs::path target = dir / "out";
  auto r = extract_zip(zip, target);
  ASSERT_FALSE(r.ok());
  // Entries count from 0, so c.txt is entry 2. The files before it stay on disk, and d is never
  // reached.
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
  // The checksum mismatch is reported as a write failure naming the file whose bytes are wrong.
  EXPECT_EQ(r.error().rfind("write " + (dir / "out" / "bad.bin").string() + ": ", 0), 0u) << r.error();
}

TEST(ZipExtract, EmptyArchiveAndReplacedFiles) {
  TempDir dir;
  // An archive with no entries at all.
  fs::path empty = python_zip(dir, "empty.zip", "ZIP_STORED", {});
  auto r = extract_zip(empty, dir / "out");
  ASSERT_TRUE(r.ok()) << r.error();
  // An empty archive may or may not create the target, but it puts nothing in it.
  EXPECT_TRUE(!fs::exists(dir / "out") || fs::is_empty(dir / "out"));

  // A longer file already exists; the shorter new content must replace it whole, not overwrite
  // only its start.
  write_file(dir / "out" / "Wow.exe", std::string(10000, 'o'));
  fs::path zip = python_zip(dir, "new.zip", "ZIP_DEFLATED", {{"Wow.exe", "new"}});
  r = extract_zip(zip, dir / "out");
  ASSERT_TRUE(r.ok()) << r.error();
  // Only "new", with none of the old bytes left after it.
  EXPECT_EQ(read_file(dir / "out" / "Wow.exe"), "new");
}

// A client downloaded again over an existing one (the page offers it when
// Wow.exe or Data is missing) keeps the player's own files under WTF/; the
// archive's WTF files that the player lacks still arrive.
TEST(ZipExtract, AnExistingClientKeepsThePlayersWtfFiles) {
  TempDir dir;
  const fs::path client = dir / "client";
  // The player's files exist before extraction, and the archive carries other content for both
  // names.
  write_file(client / "WTF" / "Config.wtf", "SET accountName \"hero\"\r\n");
  write_file(client / "WTF" / "Account" / "HERO" / "macros-cache.txt", "player's macros");
  write_file(client / "Data" / "old.MPQ", "old");
  fs::path zip = python_zip(dir, "client.zip", "ZIP_DEFLATED",
                            {{"Client/Wow.exe", "MZ new"},
                             {"Client/Data/common.MPQ", "data"},
                             {"Client/WTF/Config.wtf", "SET realmlist archive\r\n"},
                             {"Client/WTF/Account/HERO/macros-cache.txt", "archive macros"},
                             {"Client/WTF/Launcher.wtf", "from the archive"}});
  // The archive's Client folder is dropped, so its WTF names land on the ones already in client.
  auto r = extract_zip(zip, client);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(client / "Wow.exe"), "MZ new");
  EXPECT_EQ(read_file(client / "Data" / "common.MPQ"), "data");
  // The existing file is kept byte for byte, line endings included.
  EXPECT_EQ(read_file(client / "WTF" / "Config.wtf"), "SET accountName \"hero\"\r\n");
  EXPECT_EQ(read_file(client / "WTF" / "Account" / "HERO" / "macros-cache.txt"), "player's macros");
  // Launcher.wtf did not exist before, so it comes from the archive.
  EXPECT_EQ(read_file(client / "WTF" / "Launcher.wtf"), "from the archive");
}

TEST(ZipExtract, NamesAreDecodedAsUtf8OrCodePage437) {
  TempDir dir;
  // "Données" flagged UTF-8, and "caf\x82" in code page 437 ("café").
  fs::path zip = hand_zip(dir, "names.zip",
                          {{{"raw_name", "446f6e6ec3a96573"}, {"flags", 0x800}, {"data", "1"}},
                           {{"raw_name", "63616682"}, {"data", "2"}}});
  auto r = extract_zip(zip, dir / "out");
  ASSERT_TRUE(r.ok()) << r.error();
  // Expected names are built through path_from_utf8, so the check works where native paths are
  // wide.
  EXPECT_EQ(read_file(dir / "out" / platform::path_from_utf8("Donn\xC3\xA9" "es")), "1");
  EXPECT_EQ(read_file(dir / "out" / platform::path_from_utf8("caf\xC3\xA9")), "2");
}

TEST(ZipExtract, AgreesWithBsdtarOnArchivesFromRealTools) {
#ifdef _WIN32
  GTEST_SKIP() << "compares with bsdtar and shell pipelines run beside the test, Linux tools";
#else
  // The comparison needs bsdtar; without it the test is skipped rather than failed.
  if (!have_tool("bsdtar")) GTEST_SKIP() << "bsdtar (libarchive-tools) is not installed";
  TempDir dir;
  fs::path src = dir / "src";
  const std::string text = big_text(100000);
  write_file(src / "Client" / "Wow.exe", text);
  write_file(src / "Client" / "Data" / "enUS" / "locale.mpq", "mpq");
  write_file(src / "Client" / "Donn\xC3\xA9" "es" / "caf\xC3\xA9.txt", "accents");
  fs::create_directories(src / "Client" / "Empty");
  // Bytes placed in front of an archive, as a self-extractor carries them.
  const std::string stub = big_text(7000);  // a self-extractor's program
  // Commands run inside src, so "Client" names the tree above; a failing command is reported with
  // its text.
  auto sh = [&](const std::string& script) { EXPECT_EQ(run_tool({"sh", "-c", script}, src), 0) << script; };
  // Paths are single-quoted for the shell.
  auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
  write_file(dir / "stub.bin", stub);

  struct Case {
    std::string label;
    fs::path zip;
    std::string top;  // the folder our extraction drops
  };
  std::vector<Case> cases;
  // add records a case and returns its archive path quoted, so each command below both names and
  // builds its archive.
  auto add = [&](std::string label, std::string file, std::string top = "Client") {
    cases.push_back({std::move(label), dir / file, std::move(top)});
    return q(dir / file);
  };
  // The label says the names are UTF-8 without the UTF-8 flag; the forced locale is what makes zip
  // write them as UTF-8.
  sh("LC_ALL=C.UTF-8 zip -qr " + add("Info-ZIP, unflagged UTF-8 names", "plain.zip") + " Client");
  // The stub shifts every offset in the archive by its length. This copy keeps the old offsets;
  // the next is adjusted with zip -A.
  sh("cat " + q(dir / "stub.bin") + " " + q(dir / "plain.zip") + " > " +
     add("data in front, offsets not adjusted", "sfx.zip"));
  sh("cat " + q(dir / "stub.bin") + " " + q(dir / "plain.zip") + " > " +
     add("data in front, adjusted by zip -A", "sfx-a.zip") + " && zip -qA " + q(dir / "sfx-a.zip"));
  // zip -fz forces zip64 fields. The streamed case writes to a pipe, so sizes follow each entry's
  // data.
  sh("zip -qr -fz " + add("zip64 fields (zip -fz)", "z64.zip") + " Client");
  sh("zip -qr - Client | cat > " + add("streamed by zip - (data descriptors)", "stream.zip"));
  // 7z's output is discarded; only its exit code is checked.
  sh("7z a -tzip -bd " + add("7-Zip", "7z.zip") + " Client >/dev/null");
  {
    // Folders told only by attributes, and a Unicode path field over a
    // code page 437 name.
    RawZip z;
    // Host 0 with only the DOS folder bit makes "Dos" a folder; 0x20 marks an ordinary DOS file.
    z.record("Dos", z.local("Dos", ""), 0, 0x10);
    z.record("Dos/file.txt", z.local("Dos/file.txt", "in dos"), 0, 0x20);
    // A Unix folder mode plus the DOS bit, a Unix file mode plus the DOS bit, and host 10 with the
    // DOS bit; bsdtar's result decides what each should become.
    z.record("Unix", z.local("Unix", ""), 3, (040755u << 16) | 0x10);
    z.record("NotDos", z.local("NotDos", "x"), 3, RawZip::kUnixFile | 0x10);
    z.record("Ntfs", z.local("Ntfs", "y"), 10, 0x10);
    // Info-ZIP writes the field into both headers.
    const std::string up = RawZip::unicode_path("caf\xC3\xA9-u", RawZip::crc("caf\x82"));
    z.record("caf\x82", z.local("caf\x82", "unicode", 0, {}, up), 0, 0x20, up);
    write_file(dir / "attrs.zip", z.bytes());
    // An empty top means nothing is dropped, so the whole bsdtar tree is compared.
    cases.push_back({"folder attributes and Unicode path field", dir / "attrs.zip", ""});
  }
  {
    // More entries than the plain end record can count: zip64 end records.
    // Names repeat (the last entry of a name wins) to keep the disk work small.
    fs::path spec = dir / "many.py";
    // 70000 entries exceed what a 16-bit count holds. i % 3 and i % 7 together give 21 distinct
    // names, each written many times; warnings are silenced because zipfile warns about each
    // duplicate name.
    write_file(spec,
               "import sys, zipfile\n"
               "import warnings; warnings.simplefilter('ignore')\n"
               "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
               "    for i in range(70000): z.writestr('Client/d%d/f%d' % (i % 3, i % 7), str(i))\n");
    EXPECT_EQ(run_tool({"python3", spec.string(), (dir / "many.zip").string()}), 0);
    cases.push_back({"70000 entries", dir / "many.zip", "Client"});
  }

  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own pair of folders: one for extract_zip and one for bsdtar as the
    // reference.
    fs::path ours = dir / ("ours" + std::to_string(n)), theirs = dir / ("bsdtar" + std::to_string(n++));
    auto r = extract_zip(c.zip, ours);
    ASSERT_TRUE(r.ok()) << r.error();
    auto expected = bsdtar_tree(c.zip, theirs);
    ASSERT_TRUE(expected.has_value());
    auto got = tree_of(ours);
    // With a top folder, our tree is compared with bsdtar's tree below that folder, because ours
    // drops it.
    EXPECT_EQ(got, c.top.empty() ? *expected : tree_of(theirs / c.top));
    // Two empty trees would also be equal, so ours must hold something.
    EXPECT_FALSE(got.empty());
  }
  // Spot checks of what both produce.
  EXPECT_EQ(read_file(dir / "ours1" / "Wow.exe"), text);
  EXPECT_EQ(read_file(dir / "ours0" / "Donn\xC3\xA9" "es" / "caf\xC3\xA9.txt"), "accents");
  EXPECT_TRUE(fs::is_directory(dir / "ours6" / "Dos"));
  EXPECT_EQ(read_file(dir / "ours6" / "caf\xC3\xA9-u"), "unicode");
#endif
}

TEST(ZipExtract, ArchivesThatBsdtarRejectsButAreSound) {
#ifdef _WIN32
  GTEST_SKIP() << "the archives come from shell pipelines run beside the test, Linux tools";
#else
  TempDir dir;
  fs::path src = dir / "src";
  const std::string text = big_text(100000);
  write_file(src / "Client" / "Wow.exe", text);
  write_file(src / "Client" / "Data" / "a.txt", "a");
  write_file(dir / "stub.bin", big_text(3000));
  // Commands run in src, so ../ names the test's temporary folder.
  auto sh = [&](const std::string& script) { EXPECT_EQ(run_tool({"sh", "-c", script}, src), 0) << script; };
  // zip64 behind a stub (zip -A cannot adjust these), and zip64 streamed by
  // zip -fz - (its end record carries a saturated offset and no zip64 end).
  sh("zip -qr -fz ../z64.zip Client && cat ../stub.bin ../z64.zip > ../sfx64.zip");
  // The streamed zip64 archive holds just the two named files.
  sh("zip -q -fz - Client/Wow.exe Client/Data/a.txt | cat > ../stream64.zip");
  for (const char* name : {"sfx64.zip", "stream64.zip"}) {
    SCOPED_TRACE(name);
    fs::path out = dir / (std::string("out-") + name);
    auto r = extract_zip(dir / name, out);
    ASSERT_TRUE(r.ok()) << r.error();
    // Each archive must extract to exactly the tree under src/Client, with Client itself dropped.
    EXPECT_EQ(tree_of(out), tree_of(src / "Client"));
  }
#endif
}

TEST(ZipExtract, RecordsSharingOneLocalEntryEachGetItsBytes) {
  TempDir dir;
  RawZip z;
  // Two local entries, written in this order in the body.
  RawZip::Local first = z.local("first", "first bytes");
  RawZip::Local second = z.local("second", "second bytes");
  // Directory order differs from data order, and two records share `first`.
  z.record("c.txt", second);
  z.record("a.txt", first);
  z.record("b.txt", first);
  z.record("d.txt", second);
  // bytes() keeps records in the order given, so c.txt comes first in the directory though its
  // data lies second.
  write_file(dir / "shared.zip", z.bytes());
  auto r = extract_zip(dir / "shared.zip", dir / "out");
  ASSERT_TRUE(r.ok()) << r.error();
  // Each name gets the bytes of the entry its record points at, whether or not another record
  // shares that entry.
  EXPECT_EQ(tree_of(dir / "out"), (std::map<std::string, std::string>{{"a.txt", "file:first bytes"},
                                                                      {"b.txt", "file:first bytes"},
                                                                      {"c.txt", "file:second bytes"},
                                                                      {"d.txt", "file:second bytes"}}));
}

TEST(ZipExtract, DecompressionErrorsAreWriteFailures) {
  TempDir dir;
  struct Case {
    std::string label;
    std::string data;  // deflate stream
    std::uint32_t usize;
  };
  // Deflate blocks by hand: 0x07 is a final block of the reserved type; 0x01
  // opens a final stored block whose length (100) is more than follows.
  const std::vector<Case> cases = {
      {"reserved block type", std::string("\x07\x00\x00\x00", 4), 10},
      {"stored block cut short", std::string("\x01\x64\x00\x9b\xff", 5) + "only ten b", 100},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RawZip z;
    z.file("ok.txt", "fine");
    // Method 8 is deflate, with the case's uncompressed size; ok.txt before it is stored and
    // sound.
    z.record("bad.bin", z.local("bad.bin", c.data, 8, c.usize));
    fs::path zip = dir / ("d" + std::to_string(n) + ".zip");
    write_file(zip, z.bytes());
    fs::path out = dir / ("out" + std::to_string(n++));
    auto r = extract_zip(zip, out);
    ASSERT_FALSE(r.ok());
    // The error names the damaged file, and the next check requires a reason after the prefix.
    EXPECT_EQ(r.error().rfind("write " + (out / "bad.bin").string() + ": ", 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), ("write " + (out / "bad.bin").string() + ": ").size());
    // The sound entry written before the failure stays on disk.
    EXPECT_EQ(read_file(out / "ok.txt"), "fine");
  }
}

TEST(ZipExtract, PlantedNamesAreReplacedNotWrittenThrough) {
  TempDir dir;
  fs::path outside = dir / "outside";
  // The victim is long, so being overwritten by a short entry would show as changed bytes.
  const std::string victim_bytes = "untouched\n" + big_text(5000);
  write_file(outside / "victim.txt", victim_bytes);
  fs::path target = dir / "target";
  fs::create_directories(target / "sub");
  // What cannot be planted here (links on Windows without the right to make
  // them, FIFOs off POSIX) is left out.
  std::vector<std::string> names;
  // A hard link shares the victim's data, so writing into it would change the victim.
  fs::create_hard_link(outside / "victim.txt", target / "hard.txt");
  names.push_back("hard.txt");
  // Symbolic links, including one whose target does not exist and one in a subfolder, are planted
  // only where make_symlink succeeds.
  if (testing::make_symlink(outside / "victim.txt", target / "soft.txt")) {
    ASSERT_TRUE(testing::make_symlink(outside / "created-through-link.txt", target / "dangling.txt"));
    ASSERT_TRUE(testing::make_symlink(outside / "victim.txt", target / "sub" / "deep.txt"));
    names.insert(names.end(), {"soft.txt", "dangling.txt", "sub/deep.txt"});
  }
#ifndef _WIN32
  // A FIFO at an entry's name; opening it for writing would wait for a reader.
  ASSERT_EQ(::mkfifo((target / "fifo.txt").c_str(), 0666), 0);
  names.push_back("fifo.txt");
#endif

  RawZip z;
  // Each planted name gets an entry whose content names it.
  for (const auto& name : names) z.file(name, "entry " + name);
  write_file(dir / "planted.zip", z.bytes());
  auto r = extract_zip(dir / "planted.zip", target);
  ASSERT_TRUE(r.ok()) << r.error();
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // Each name ends as a regular file, so the link or FIFO was replaced rather than written
    // through.
    EXPECT_FALSE(fs::is_symlink(target / name));
    EXPECT_TRUE(fs::is_regular_file(target / name));
    EXPECT_EQ(read_file(target / name), "entry " + name);
  }
  EXPECT_EQ(read_file(outside / "victim.txt"), victim_bytes);
  // A link count of 1 shows the hard link in the target was removed, not shared.
  EXPECT_EQ(fs::hard_link_count(outside / "victim.txt"), 1u);
  // The dangling link was not followed to create its target.
  EXPECT_FALSE(fs::exists(outside / "created-through-link.txt"));
}

TEST(ZipExtract, HostileArchivesFailWithoutHarm) {
  TempDir dir;
  RawZip base;
  base.file("Client/Wow.exe", "exe");
  base.file("Client/Data/a.txt", "a");
  // good holds two stored entries under Client; each case patches or cuts a copy of it.
  const std::string good = base.bytes();
  // The end record is the last 22 bytes because bytes() writes no comment.
  const size_t eocd = good.size() - 22;
  // Overwrites bytes.size() bytes of a copy, starting at offset at, keeping the length.
  auto patched = [&](size_t at, const std::string& bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  auto le32 = [](std::uint32_t v) {
    std::string s;
    RawZip::put32(s, v);
    return s;
  };
  // The first central record starts at the first central signature.
  const size_t cd = good.find("PK\x01\x02");
  struct Case {
    std::string label;
    std::string bytes;
    std::string prefix;  // of the failure; empty: succeeds
  };
  // By the field order of RawZip, end record offset 8 holds both 16-bit counts and offset 12 the
  // directory size. Central offsets 20 and 42 are the compressed size and local offset, and
  // archive offset 18 is the first local header's compressed size. The cut directory keeps only 20
  // bytes of its first record. The zip64 locator adds a 64-bit offset of 0x100000, past the file's
  // end.
  std::vector<Case> cases = {
      {"count far beyond the records", patched(eocd + 8, "\xff\xff\xff\xff"), "invalid zip: "},
      {"directory cut short", good.substr(0, cd + 20) + good.substr(eocd), "invalid zip: "},
      {"directory size beyond the file", patched(eocd + 12, le32(0x7fffffff)), "invalid zip: "},
      {"local header beyond the file", patched(cd + 42, le32(0x10000000)), "zip entry 0: "},
      {"compressed size beyond the file", patched(18, le32(0xfffffff0)).replace(cd + 20, 4, le32(0xfffffff0)),
       "write "},
      {"zip64 locator pointing nowhere",
       good.substr(0, eocd) + "PK\x06\x07" + le32(0) + le32(0x100000) + le32(0) + le32(1) + good.substr(eocd),
       "invalid zip: "},
  };
  {
    // A Unicode path field that climbs out of the target.
    RawZip z;
    // The field's checksum matches "ok.txt", so its path replaces the plain name; the case must
    // still succeed, and the scan below must find nothing outside the targets.
    const std::string up = RawZip::unicode_path("../../evil.txt", RawZip::crc("ok.txt"));
    z.record("ok.txt", z.local("ok.txt", "x", 0, {}, up), 0, 0x20, up);
    z.file("kept.txt", "kept");
    cases.push_back({"Unicode path with ..", z.bytes(), ""});
  }
  {
    RawZip z;
    // 3000 entries that each climb one level; each must be skipped without failing the run.
    for (int i = 0; i < 3000; ++i) z.file("../x" + std::to_string(i), "");
    cases.push_back({"thousands of names with ..", z.bytes(), ""});
  }
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Archives lie directly in h and targets two levels down, so a name climbing one or two levels
    // stays inside h, where the scan below sees it.
    fs::path zip = dir / "h" / ("h" + std::to_string(n) + ".zip");
    write_file(zip, c.bytes);
    fs::path out = dir / "h" / "deep" / ("out" + std::to_string(n++));
    auto r = extract_zip(zip, out);
    if (c.prefix.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
    }
  }
  // Nothing but the archives and what lies inside the targets.
  for (const auto& e : fs::recursive_directory_iterator(dir / "h")) {
    const std::string rel = fs::relative(e.path(), dir / "h").generic_string();
    // Only the deep folder, paths inside the outN targets, and the archives themselves may exist
    // under h.
    EXPECT_TRUE(rel == "deep" || rel.rfind("deep/out", 0) == 0 ||
                (e.path().extension() == ".zip" && rel.find('/') == std::string::npos))
        << rel;
  }
  // Case 6, the Unicode path case, still extracts its ordinary kept.txt.
  EXPECT_EQ(read_file(dir / "h" / "deep" / "out6" / "kept.txt"), "kept");
}

}  // namespace
}  // namespace qelvarn

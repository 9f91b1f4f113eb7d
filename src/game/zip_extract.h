#pragma once
// Zip extraction of downloaded game clients.
//
// extract_zip unpacks `archive` into `target`: one folder common to every
// entry is dropped, names ending in '/' or '\' become folders, everything else
// becomes a regular file (never a link). Entries with an absolute name, a
// drive prefix or a ".." segment are skipped. Nothing is ever written outside
// `target`, also not through links that already lie inside it: a link (or a
// FIFO) at a file's own name is replaced by the new file, and a link where a
// folder is needed fails with the system's error (on Windows any reparse
// point, a junction too, where a folder is needed is refused). Below the top-level WTF
// folder (any case) nothing that exists is replaced: extracting over an
// existing client keeps the player's settings.
//
// Synchronous and blocking: callers run it on the blocking pool. The first
// failure ends the extraction; what was extracted before it stays. Failures
// are plain message texts that go to the user unchanged.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/utf8.h"
#include "platform/file_handle.h"

namespace qelvarn {

using ZipResult = Result<Unit, std::string>;

ZipResult extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target);

// One record of the archive's central directory, as far as extraction needs it.
struct ZipDirEntry {
  // Decoded to UTF-8: the Info-ZIP Unicode path field when its checksum
  // matches the plain name, else the plain name as UTF-8 when flagged so or
  // when it is valid UTF-8, else as code page 437.
  std::string name;
  std::uint64_t local_offset = 0;     // of the local header in the file, data before the archive counted
  std::uint64_t compressed_size = 0;
  std::uint16_t method = 0;
  bool encrypted = false;
  // The name ends in '/' or '\', or the attributes mark a folder (the MS-DOS
  // folder bit of a DOS-made entry, or a Unix folder mode).
  bool folder = false;
  bool located = false;               // a local header signature lies at local_offset
  std::size_t record_pos = 0;         // the record inside ZipDirectory::central
  std::size_t record_len = 0;
  std::size_t offset_field = 0;       // where in the record the local offset is stored
  bool offset_is_64 = false;          // ... as 8 bytes (zip64 field) rather than 4
};

struct ZipDirectory {
  std::vector<unsigned char> central;  // the central directory's bytes
  std::vector<ZipDirEntry> entries;    // in directory order: index i is record i
};

// Reads the central directory of the zip archive in the open file `file`. Data
// before the archive (a self-extractor's stub, padding) is allowed, whether
// or not the offsets were adjusted for it. Failure: the reader's message (no
// end record, damaged directory, more than one disk).
Result<ZipDirectory, std::string> read_zip_directory(const platform::File& file);

// Whether an entry's name (after the common top folder is dropped) is
// skipped: empty, absolute (a leading '/' or '\\', which also covers UNC and
// device paths), with a drive prefix, a NUL or a ".." segment. With
// `windows_rules` (extraction on Windows) also any segment that Windows does
// not take as an ordinary name (platform::is_windows_file_name: a ':', a
// character Windows refuses, a trailing '.' or ' ', a device name).
bool is_unsafe_zip_name(std::string_view rel, bool windows_rules);

// The folder (first segment plus "/") that every name begins with, or none
// when a name has no '/' or two names differ in their first segment. Entries
// whose local header cannot be located are passed over. Only '/' separates
// here.
std::optional<std::string> common_top_folder(const std::vector<ZipDirEntry>& entries);

}  // namespace qelvarn

#pragma once
// Zip extraction of downloaded game clients.
//
// extract_zip unpacks `archive` into `target`: one folder common to every
// entry is dropped, names ending in '/' or '\' become folders, everything else
// becomes a regular file (never a link). Entries with an absolute name, a
// drive prefix or a ".." segment are skipped. Nothing is ever written outside
// `target`, also not through links that already lie inside it: such a path
// fails with the system's error instead.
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

namespace qelvarn {

using ZipResult = Result<Unit, std::string>;

// `s` with every byte that is not part of valid UTF-8 replaced by U+FFFD (the
// display text of paths in messages).
std::string display_text(std::string_view s);

ZipResult extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target);

// One record of the archive's central directory, as far as extraction needs it.
struct ZipDirEntry {
  std::string name;            // decoded to UTF-8 (CP437 unless flagged UTF-8)
  std::uint64_t local_offset;  // offset of the entry's local header
  bool encrypted;
};

// Reads the central directory of the zip archive in the open file `fd`.
// Failure: the reader's message (no end record, damaged directory, more than
// one disk).
Result<std::vector<ZipDirEntry>, std::string> read_zip_directory(int fd);

// The folder (first segment plus "/") that every name begins with, or none
// when a name has no '/' or two names differ in their first segment. Only '/'
// separates here.
std::optional<std::string> common_top_folder(const std::vector<ZipDirEntry>& entries);

}  // namespace qelvarn

#pragma once
// What the snapshots need to know of files beyond their content: which
// entries are one and the same file, and when an entry was last written.
// Any thread.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace qelvarn::platform {

// One file or folder, whatever name reaches it (the device and the file's
// number on it; on Windows the volume serial number and the file index).
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  auto operator<=>(const FileId&) const = default;
};

// The identity of what `path` names (a link is followed); nullopt when it
// cannot be read.
std::optional<FileId> file_id(const std::filesystem::path& path);

// The last-write time of the entry `path` itself (a link is not followed)
// as whole seconds since 1970-01-01 00:00:00 UTC, truncated towards zero;
// nullopt for a time before 1970. The system's error when the entry cannot
// be read.
Result<std::optional<std::int64_t>, IoError> last_write_seconds(const std::filesystem::path& path);

// What a name holds. Link: a symbolic link (on Windows any reparse point,
// a junction too).
enum class EntryKind { Missing, File, Folder, Link, Other };

// The kind of the entry `path`: the link itself, or with `follow_links` what
// it leads to (a link that leads nowhere: Missing). Missing when nothing has
// that name (or a folder on the way is missing); other failures are the
// system's errors. On Windows deep paths work (beyond the classic limit).
Result<EntryKind, IoError> entry_kind(const std::filesystem::path& path, bool follow_links);

// One name in a folder and the kind of the entry itself (a link is a Link).
struct FolderEntry {
  std::filesystem::path name;
  EntryKind kind = EntryKind::Other;
};

// The entries of the folder `dir` without "." and "..", in no particular
// order. Always the entries of that very folder: one that cannot be listed
// (missing, not a folder, no access) is the system's error, never another
// folder's entries or an empty list. On Windows deep paths work (beyond the
// classic limit).
Result<std::vector<FolderEntry>, IoError> list_folder(const std::filesystem::path& dir);

// Windows file times (100-nanosecond ticks since 1601-01-01 UTC) as seconds
// since 1970, truncated towards zero; nullopt before 1970.
constexpr std::optional<std::int64_t> unix_seconds_from_file_time(std::uint64_t ticks) {
  constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
  if (ticks < kUnixEpoch) return std::nullopt;
  return static_cast<std::int64_t>((ticks - kUnixEpoch) / 10000000ULL);
}

}  // namespace qelvarn::platform

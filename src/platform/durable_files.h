#pragma once
// File and folder moves and copies that survive a crash: what they report
// as done is on disk (flushed), not only in the system's cache.
//
// Synchronous and blocking; any thread.
#include <filesystem>

#include "base/error.h"
#include "base/result.h"

namespace qelvarn::platform {

// Copies the content of the regular file `from` (a link to one is followed)
// onto `to`, replacing what held that name, and flushes it to disk. The bytes
// go to a hidden temporary file beside `to` (".{name}.copy-{random}"), which
// is renamed over `to` only once complete: on failure the temporary file is
// removed and `to` is as it was. On POSIX systems the copy keeps the source's
// permission bits; on Windows it carries the content only (never the
// read-only attribute), and a read-only `to` is replaced all the same. A source that is not a regular file (a FIFO, a device) fails with
// InvalidInput "not a regular file" without being read. The folder holding
// `to` is not flushed (see sync_folder).
Status<IoError> copy_file_synced(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes the folder's own entries (names created, renamed or removed in
// it) to disk.
Status<IoError> sync_folder(const std::filesystem::path& dir);

enum class MoveResult { Moved, OtherDevice };

// Renames `from` (a file or a folder) to `to`, which must not exist, and
// flushes both parent folders (a failed flush is not reported: the move
// itself is done). When the two lie on different devices nothing
// is done and OtherDevice is returned: the caller copies instead. Any other
// failure is the system's error and nothing was moved.
Result<MoveResult, IoError> move_on_device(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `path` and, when it is a folder, everything beneath it, in one
// pass that always ends: a link (on Windows any reparse point, a junction
// too) is removed itself and never followed, and on Windows a read-only file
// loses that attribute first. The first failure is returned and what could
// not be removed stays (a file another program still holds open on Windows,
// whose folder then cannot go). A missing path is no error.
Status<IoError> remove_tree(const std::filesystem::path& path);

// Removes the file (or the link itself) `path`; a folder is refused with the
// system's error and stays. A missing path is no error. On Windows a
// read-only file loses that attribute first.
Status<IoError> remove_file(const std::filesystem::path& path);

}  // namespace qelvarn::platform

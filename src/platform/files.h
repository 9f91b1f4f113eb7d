#pragma once
// Whole-file reading and crash-safe whole-file writing.
//
// write_file_replacing() never leaves a half-written target: the bytes go to
// a new temporary file beside the target ("{name}.tmp.{random}", created
// exclusively with the given mode), which is flushed to disk and then renamed
// over the target. On any failure the temporary file is removed and the
// previous target is untouched. Any thread; concurrent writers of one target
// do not disturb each other (the last rename wins).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace qelvarn::platform {

// Reads the file whole.
Result<std::string, IoError> read_file(const std::filesystem::path& path);

// Like read_file, and the content must be valid UTF-8 (otherwise an
// InvalidData error "stream did not contain valid UTF-8").
Result<std::string, IoError> read_text_file(const std::filesystem::path& path);

// The default bound of the small-file readers below: far above any file the
// program writes itself, far below what would hurt to hold in memory.
inline constexpr std::size_t kSmallFileLimit = 1024 * 1024;

// Reads a small regular file whole, for files anyone could replace (the
// stores of the config folder). The file is opened without blocking and
// checked after opening, so nothing planted in its place can stall the caller
// or fill memory:
//  - a link is followed, but what it names must be a regular file: a FIFO, a
//    socket or a device fails with InvalidInput "not a regular file", a folder
//    with the system's "Is a directory" error;
//  - a file larger than `max_bytes` (by its size, or by what a read yields
//    when it grows meanwhile) fails with InvalidData "file is larger than
//    {max_bytes} bytes"; at most max_bytes + 1 bytes are ever read.
// Other failures are the system's errors (a missing file: NotFound).
Result<std::string, IoError> read_small_file(const std::filesystem::path& path,
                                             std::size_t max_bytes = kSmallFileLimit);

// read_small_file, and the content must be valid UTF-8 (as read_text_file).
Result<std::string, IoError> read_small_text_file(const std::filesystem::path& path,
                                                  std::size_t max_bytes = kSmallFileLimit);

// Permission sets for what the program creates. On POSIX systems they are
// the mode bits (less the umask where said); on Windows the owner-only sets
// give a folder a protected access list that grants only the current user
// (files inside inherit it), and the others leave the inherited access list
// as it is.
inline constexpr std::filesystem::perms kOwnerOnlyFolder = std::filesystem::perms::owner_all;  // 0700
inline constexpr std::filesystem::perms kOwnerOnlyFile =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;  // 0600
inline constexpr std::filesystem::perms kSharedFolder = static_cast<std::filesystem::perms>(0755);
inline constexpr std::filesystem::perms kSharedFile = static_cast<std::filesystem::perms>(0644);
inline constexpr std::filesystem::perms kDefaultFile = static_cast<std::filesystem::perms>(0666);
inline constexpr std::filesystem::perms kDefaultFolder = static_cast<std::filesystem::perms>(0777);

// The permission bits of the regular file `path` (a link followed); on
// Windows what the read-only attribute says of them (0444 when set, 0666
// otherwise). None when it is not a regular file or cannot be examined.
std::optional<std::filesystem::perms> regular_file_perms(const std::filesystem::path& path);

// Creates `dir` and every missing parent; folders created here get `perms`
// (less the umask). An existing folder is left as it is.
Status<IoError> create_dirs(const std::filesystem::path& dir, std::filesystem::perms perms);

// Creates the one folder `dir` (its parent must exist) with `perms` (less the
// umask). A name already taken fails with AlreadyExists.
Status<IoError> create_dir(const std::filesystem::path& dir, std::filesystem::perms perms);

// Replaces `target` with `data` as described above; the new file has `perms`
// (less the umask).
// The temporary file is named {temp_prefix}{name}.tmp.{random}; with
// `exact_perms` it gets exactly `perms` (the umask does not apply).
// On Windows `perms` without the owner's write gives the new file the
// read-only attribute, and a read-only target is replaced all the same.
// On Windows a target another process holds open without sharing it for
// deletion (a running game) fails with the system's text; the target and
// its content stay as they were.
Status<IoError> write_file_replacing(const std::filesystem::path& target, std::string_view data,
                                     std::filesystem::perms perms, const std::string& temp_prefix = "",
                                     bool exact_perms = false);

}  // namespace qelvarn::platform

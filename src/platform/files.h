#pragma once
// Whole-file reading and crash-safe whole-file writing.
//
// write_file_replacing() never leaves a half-written target: the bytes go to
// a new temporary file beside the target ("{name}.tmp.{random}", created
// exclusively with the given mode), which is flushed to disk and then renamed
// over the target. On any failure the temporary file is removed and the
// previous target is untouched. Any thread; concurrent writers of one target
// do not disturb each other (the last rename wins).
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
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

// Creates `dir` and every missing parent; folders created here get `mode`
// (less the umask). An existing folder is left as it is.
Status<IoError> create_dirs(const std::filesystem::path& dir, mode_t mode);

// Replaces `target` with `data` as described above; the new file has `mode`
// (less the umask).
// The temporary file is named {temp_prefix}{name}.tmp.{random}; with
// `exact_mode` it gets exactly `mode` (the umask does not apply).
Status<IoError> write_file_replacing(const std::filesystem::path& target, std::string_view data, mode_t mode,
                                     const std::string& temp_prefix = "", bool exact_mode = false);

// Writes all of `data` to `fd`, retrying after interruptions and short
// writes. A write that makes no progress is a WriteZero error.
Status<IoError> write_all(int fd, std::string_view data);

// Creates a new, empty regular file named `name` in the open folder `dir_fd`
// (AT_FDCWD for the working folder, or a path) and opens it for writing,
// replacing whatever held that name before: the old name is unlinked first
// and the new file is created exclusively (O_CREAT|O_EXCL|O_NOFOLLOW). A
// symbolic link, a hard link to a file elsewhere or a FIFO planted at the
// name is therefore never written through, and what it points to stays as it
// was. A folder at the name is left alone and fails with EISDIR. Returns the
// open descriptor (close-on-exec; the caller closes it) or the system's error.
Result<int, IoError> create_replacing_at(int dir_fd, const char* name, mode_t mode);
Result<int, IoError> create_replacing(const std::filesystem::path& path, mode_t mode);

}  // namespace qelvarn::platform

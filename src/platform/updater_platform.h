#pragma once
// What the updater needs of the operating system: the running program's own
// file, replacing that file safely, and starting the program afresh.
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/error.h"
#include "base/result.h"
#include "platform/folders.h"

namespace qelvarn::platform {

// Replaces `target` with `content` in one step: the content is written to a
// new file in the same folder, given the permission bits of `target`,
// flushed, then renamed over `target`. Either `target` keeps its old content
// or it has the new one in full; on failure the new file is removed.
// On Windows, where a running program's file cannot be replaced but can be
// renamed, `target` is first renamed aside ("{name}.old", beside it); the
// new content then takes its name, and on failure the old file gets its
// name back. The file set aside goes at the next start
// (remove_replaced_program_file).
Status<IoError> replace_program_file(const std::filesystem::path& target, std::span<const uint8_t> content);

// Replaces the running process by a new run of `program` with the process's
// own arguments and environment. The new run inherits none of the old one's
// sockets and files (on POSIX systems every descriptor above standard error
// is marked close-on-exec first; on Windows the new process is created
// without inherited handles and this one then ends with code 0). Returns only on failure, with the cause
// (the marks then stay, which only keeps later children from inheriting
// them).
IoError restart_program(const std::filesystem::path& program);

// Removes what replace_program_file set aside beside the running program at
// its last update, if anything (Windows); nothing to do on POSIX systems.
// Failures are ignored: the next start tries again. Call once at start-up.
void remove_replaced_program_file();

}  // namespace qelvarn::platform

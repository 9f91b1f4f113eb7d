#pragma once
// Helpers shared by the POSIX realisations of the file facilities.
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace qelvarn::platform {

// Writes all of `data` to the descriptor `fd`, retrying after interruptions
// and short writes. A write that makes no progress is a WriteZero error.
Status<IoError> write_all_fd(int fd, std::string_view data);

namespace detail {
// Ten random lower-case letters and digits, for the names of temporary files
// (defined once for both systems, in files.cc).
std::string random_name_suffix();
}  // namespace detail

}  // namespace qelvarn::platform

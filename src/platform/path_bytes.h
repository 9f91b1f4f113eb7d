#pragma once
// A path's exact name as bytes and back, for records that must find the very
// same folder again. On POSIX systems the bytes are the name itself; on
// Windows they are the UTF-16 name in generalised UTF-8 (a lone surrogate
// is encoded like any other code point), so a well-formed name gives valid
// UTF-8 and any other name still comes back unchanged. Any thread.
#include <filesystem>
#include <string>
#include <string_view>

namespace qelvarn::platform {

std::string path_bytes(const std::filesystem::path& path);
std::filesystem::path path_from_bytes(std::string_view bytes);

// Whether file names follow Windows' rules here (reserved device names,
// no ':' in a name, no name ending in '.' or ' ').
bool windows_file_names();

}  // namespace qelvarn::platform

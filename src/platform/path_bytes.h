#pragma once
// A path's exact name as bytes and back, for records that must find the very
// same folder again. On POSIX systems the bytes are the name itself; on
// Windows they are the UTF-16 name in generalised UTF-8 (a lone surrogate
// is encoded like any other code point), so a well-formed name gives valid
// UTF-8 and any other name still comes back unchanged. Any thread.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace qelvarn::platform {

std::string path_bytes(const std::filesystem::path& path);
std::filesystem::path path_from_bytes(std::string_view bytes);

// The one conversion between UTF-8 text (settings, the page, stored records,
// messages) and paths for the core: on Windows through the UTF-16 name,
// never the ANSI code page (which loses or refuses what it cannot
// represent); on POSIX systems the bytes themselves. A path as text replaces
// what is not well-formed by U+FFFD (display_path); text that is not UTF-8
// becomes U+FFFD on Windows.
inline std::filesystem::path path_from_utf8(std::string_view text) { return path_from_bytes(text); }
inline std::string path_to_utf8(const std::filesystem::path& path) { return display_path(path); }

// On Windows the path without a long-path prefix ("\\?\C:\x" as "C:\x",
// "\\?\UNC\s\x" as "\\s\x"): the standard library takes such a path for a
// relative one, and the platform layer's calls add the prefix again where a
// path is long. Any other path, and every path on POSIX systems, as it is.
std::filesystem::path without_long_path_prefix(const std::filesystem::path& path);

// Whether file names follow Windows' rules here (is_windows_file_name).
bool windows_file_names();

// Whether Windows takes `name` (UTF-8) as one ordinary name of its own in a
// folder: not empty, not "." or "..", none of < > : " / \ | ? * or a control
// character (so no drive, "C:" being the working folder of drive C, and no
// alternate data stream), not ending in '.' or ' ' (Windows drops them, so
// the name would be another one), and no reserved device name (CON, PRN,
// AUX, NUL, COM1-COM9, LPT1-LPT9, COM¹-COM³, LPT¹-LPT³, CONIN$, CONOUT$; in
// any case, also with an extension or spaces before it). The same answer on
// every system. Any thread.
bool is_windows_file_name(std::string_view name);

// Whether `name` (UTF-8) is one plain name in a folder here, which joined
// to a folder's path names an entry of that folder and nothing else: not
// empty, not "." or "..", no '/', '\' or NUL, and where Windows' rules apply
// (windows_file_names) one that Windows takes (is_windows_file_name). Any
// thread.
bool is_plain_file_name(std::string_view name);

}  // namespace qelvarn::platform

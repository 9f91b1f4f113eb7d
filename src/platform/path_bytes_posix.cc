/*
 * Path bytes on POSIX are the native string itself, so each conversion here copies it unchanged.
 */
#include "platform/path_bytes.h"

namespace qelvarn::platform {

std::string path_bytes(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path path_from_bytes(std::string_view bytes) { return std::filesystem::path(std::string(bytes)); }

// No long-path prefix exists here, so the path is returned as given.
std::filesystem::path without_long_path_prefix(const std::filesystem::path& path) { return path; }

bool windows_file_names() { return false; }

}  // namespace qelvarn::platform

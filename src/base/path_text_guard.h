#pragma once
// Forced into every source of the core (see src/CMakeLists.txt): UTF-8 text
// in a std::string never becomes part of a path through the standard
// library's own conversion, which on Windows reads the bytes in the ANSI
// code page ("José" would become "JosÃ©"). platform::path_from_utf8 is the
// one way from text to a path; joining or appending a std::string or a
// std::string_view to a path does not compile. String literals (ASCII names
// such as "WTF") join as they are.
#include <filesystem>
#include <string>
#include <string_view>

namespace qelvarn {

std::filesystem::path operator/(const std::filesystem::path&, const std::string&) = delete;
std::filesystem::path operator/(const std::filesystem::path&, std::string_view) = delete;
std::filesystem::path& operator/=(std::filesystem::path&, const std::string&) = delete;
std::filesystem::path& operator/=(std::filesystem::path&, std::string_view) = delete;
std::filesystem::path& operator+=(std::filesystem::path&, const std::string&) = delete;
std::filesystem::path& operator+=(std::filesystem::path&, std::string_view) = delete;

inline std::filesystem::path operator/(const std::filesystem::path& p, const char* literal) {
  return p / std::filesystem::path(literal);
}
inline std::filesystem::path& operator/=(std::filesystem::path& p, const char* literal) {
  return p /= std::filesystem::path(literal);
}
inline std::filesystem::path& operator+=(std::filesystem::path& p, const char* literal) {
  return p += std::filesystem::path(literal);
}

}  // namespace qelvarn

/*
 * Checks strings for well-formed UTF-8 and reads environment variables, treating an empty or
 * malformed value as unset.
 */
#include "platform/env.h"

#include <cstdlib>

namespace qelvarn::platform {

// Walks the string one sequence at a time by its lead byte. 0x80–0xC1 and 0xF5–0xFF are refused
// outright, and the second-byte checks reject overlong forms, surrogates and values above
// U+10FFFF. For example, E0 80 80 fails because 0x80 < 0xA0.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  auto cont = [&](size_t k) { return k < n && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(i + 1)) return false;
      i += 2;
      continue;
    }
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(i + 1) || !cont(i + 2)) return false;
      const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      if (c == 0xE0 && c1 < 0xA0) return false;  // overlong
      if (c == 0xED && c1 > 0x9F) return false;  // surrogate
      i += 3;
      continue;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return false;
      const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      if (c == 0xF0 && c1 < 0x90) return false;  // overlong
      if (c == 0xF4 && c1 > 0x8F) return false;  // above U+10FFFF
      i += 4;
      continue;
    }
    return false;
  }
  return true;
}

// Unset, empty and non-UTF-8 values all give nullopt here; raw_env tells them apart.
std::optional<std::string> given_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  std::string value(v);
  if (!valid_utf8(value)) return std::nullopt;
  return value;
}

}  // namespace qelvarn::platform

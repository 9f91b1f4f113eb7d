#pragma once
// Text in the debug form used inside error texts and log fields: double
// quotes around it, with double quotes, backslashes and control characters
// escaped (\n, \r, \t, \0, otherwise \u{hex}).
#include <cstdio>
#include <string>
#include <string_view>

namespace qelvarn {

inline std::string quoted_debug_text(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace qelvarn

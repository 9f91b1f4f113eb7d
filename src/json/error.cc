/*
 * Formats reading errors for display and for debug logs, with quoting left to the shared
 * debug-text helper.
 */
#include "json/error.h"

#include "base/debug_text.h"

#include <cstdio>

namespace qelvarn::json {

std::string Error::display() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string Error::debug() const {
  return "Error(" + detail::debug_string(message) + ", line: " + std::to_string(line) +
         ", column: " + std::to_string(column) + ")";
}

namespace detail {

std::string debug_string(std::string_view s) { return quoted_debug_text(s); }

}  // namespace detail
}  // namespace qelvarn::json

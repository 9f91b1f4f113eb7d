#pragma once
// The reading error of the JSON reader: a message and the place where the
// reader stopped. Line and column are 0 when the error has no position
// (errors found in an already parsed value or in an IPC argument).
#include <cstddef>
#include <string>
#include <string_view>

namespace qelvarn::json {

struct Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // The message, followed by " at line {line} column {column}" when the
  // error carries a position.
  std::string display() const;
  // Debug form for logs: Error("message", line: 1, column: 4).
  std::string debug() const;

  bool operator==(const Error&) const = default;
};

namespace detail {
// Thrown inside the reader only; every public entry point catches it and
// returns it as a value.
struct Failure {
  Error error;
};

// A string in the debug form used inside error texts: double quotes, with
// double quotes, backslashes and control characters escaped.
std::string debug_string(std::string_view s);
}  // namespace detail

}  // namespace qelvarn::json

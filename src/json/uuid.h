#pragma once
// 128-bit identifiers: parsing from the four accepted text forms and the
// 36-character lower-case hyphenated text form.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qelvarn::json {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // 36-character lower-case hyphenated text.
  std::string to_string() const;
  bool is_nil() const;
  auto operator<=>(const Uuid&) const = default;
};

// Why a text is not a UUID. display() gives the parser's text, for example
// "invalid group count: expected 5, found 4".
struct UuidError {
  enum class Kind { Char, SimpleLength, GroupCount, GroupLength, InvalidUtf8, Other };
  Kind kind = Kind::Other;
  std::string character;        // Char: the offending character (UTF-8)
  std::size_t index = 0;        // Char: position counted from 1
  std::size_t length = 0;       // SimpleLength, GroupLength: the length found
  std::size_t count = 0;        // GroupCount: groups found
  std::size_t group = 0;        // GroupLength: group counted from 0
  std::size_t expected = 0;     // GroupLength: expected length

  std::string display() const;
  std::string debug() const;
};

// Accepts 32 hex digits, the hyphenated 8-4-4-4-12 form, the hyphenated form
// in braces and the hyphenated form after "urn:uuid:"; hex digits in either
// case.
Result<Uuid, UuidError> parse_uuid(std::string_view text);

}  // namespace qelvarn::json

template <>
struct std::hash<qelvarn::json::Uuid> {
  std::size_t operator()(const qelvarn::json::Uuid& u) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : u.bytes) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};

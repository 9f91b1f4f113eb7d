/*
 * Parses UUID text and, only when parsing fails, works out why. parse_uuid picks one of four
 * layouts by length alone and hands the hex body to read_hex, which fills Uuid::bytes two digits
 * per byte. Any failure, including an unknown length, goes to explain, which rescans the whole
 * input and classifies the first problem it meets. Uuid::to_string writes the bytes back in
 * hyphenated lower-case form, and UuidError turns the classification into a message text and a
 * debug text.
 */
#include "json/uuid.h"

#include "json/error.h"
#include "json/number.h"

namespace qelvarn::json {

namespace {

// Returns the digit's value 0–15 in either case, or -1 for any other character; both callers treat
// -1 as "not a hex digit".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 hex digits from `s`, skipping hyphens at the given positions.
bool read_hex(std::string_view s, bool hyphenated, Uuid& out) {
  std::size_t k = 0;
  // Hyphens must sit exactly at 8, 13, 18 and 23, the boundaries of the 8-4-4-4-12 groups in a
  // 36-character body. A hyphen anywhere else fails as a non-hex character.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (s[i] != '-') return false;
      continue;
    }
    int v = hex_value(s[i]);
    // The k >= 32 check stops a too-long input from writing past the 16 bytes. A too-short input
    // is caught by the final k == 32.
    if (v < 0 || k >= 32) return false;
    // An even-numbered digit fills the high nibble and resets the byte, and the odd digit that
    // follows ORs in the low nibble, so "a7" gives 0xa7.
    if (k % 2 == 0) out.bytes[k / 2] = static_cast<std::uint8_t>(v << 4);
    else out.bytes[k / 2] |= static_cast<std::uint8_t>(v);
    ++k;
  }
  return k == 32;
}

UuidError explain(std::string_view input) {
  UuidError e;
  if (!valid_utf8(input)) { e.kind = UuidError::Kind::InvalidUtf8; return e; }
  std::string_view body = input;
  std::size_t offset = 0;
  bool simple = true;
  // Braces are checked before the urn prefix. offset records how many leading characters were
  // stripped, so a reported index counts from the start of the full input.
  if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
    body = input.substr(1, input.size() - 2);
    offset = 1;
    simple = false;
  } else if (input.substr(0, 9) == "urn:uuid:") {
    body = input.substr(9);
    offset = 9;
    simple = false;
  }
  std::size_t hyphens = 0;
  std::vector<std::size_t> group_lengths{0};
  for (std::size_t i = 0; i < body.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    if (c == '-') {
      ++hyphens;
      group_lengths.push_back(0);
      continue;
    }
    if (hex_value(static_cast<char>(c)) < 0) {
      std::size_t len = 1;
      // The UTF-8 lead byte decides how many bytes the reported character takes, so a multi-byte
      // character is shown whole. ASCII and continuation bytes report one byte.
      if (c >= 0xf0) len = 4; else if (c >= 0xe0) len = 3; else if (c >= 0xc0) len = 2;
      e.kind = UuidError::Kind::Char;
      e.character = std::string(body.substr(i, len));
      // Example: "{12g" reports `g` at 2 + 1 + 1 = 4, its 1-based position in the original text.
      e.index = i + offset + 1;
      return e;
    }
    ++group_lengths.back();
  }
  // Only an undecorated text without hyphens counts as the simple form. Its error reports the
  // whole input length, so 31 hex digits give "found 31".
  if (hyphens == 0 && simple) {
    e.kind = UuidError::Kind::SimpleLength;
    e.length = input.size();
    return e;
  }
  // A braced or prefixed body without hyphens lands here as one group; for example, "{}" reports a
  // count of 1.
  if (hyphens != 4) {
    e.kind = UuidError::Kind::GroupCount;
    e.count = hyphens + 1;
    return e;
  }
  static constexpr std::size_t expected[5] = {8, 4, 4, 4, 12};
  for (std::size_t g = 0; g < 5; ++g) {
    if (group_lengths[g] != expected[g]) {
      e.kind = UuidError::Kind::GroupLength;
      e.group = g;
      e.expected = expected[g];
      e.length = group_lengths[g];
      return e;
    }
  }
  e.kind = UuidError::Kind::Other;
  return e;
}

}  // namespace

std::string Uuid::to_string() const {
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[bytes[i] >> 4];
    s += hex[bytes[i] & 15];
  }
  return s;
}

bool Uuid::is_nil() const {
  for (auto b : bytes)
    if (b) return false;
  return true;
}

std::string UuidError::display() const {
  switch (kind) {
    case Kind::Char: return "invalid character: found `" + character + "` at " + std::to_string(index);
    case Kind::SimpleLength:
      return "invalid length: expected length 32 for simple format, found " + std::to_string(length);
    case Kind::GroupCount: return "invalid group count: expected 5, found " + std::to_string(count);
    case Kind::GroupLength:
      return "invalid group length in group " + std::to_string(group) + ": expected " + std::to_string(expected) +
             ", found " + std::to_string(length);
    case Kind::InvalidUtf8: return "non-UTF8 input";
    case Kind::Other: return "failed to parse a UUID";
  }
  return {};
}

std::string UuidError::debug() const {
  switch (kind) {
    case Kind::Char:
      return "Error(Char { character: " + detail::debug_string(character) + ", index: " + std::to_string(index) + " })";
    case Kind::SimpleLength: return "Error(SimpleLength { len: " + std::to_string(length) + " })";
    case Kind::GroupCount: return "Error(GroupCount { count: " + std::to_string(count) + " })";
    case Kind::GroupLength:
      return "Error(GroupLength { group: " + std::to_string(group) + ", len: " + std::to_string(length) + " })";
    case Kind::InvalidUtf8: return "Error(InvalidUTF8)";
    case Kind::Other: return "Error(Other)";
  }
  return {};
}

Result<Uuid, UuidError> parse_uuid(std::string_view text) {
  Uuid u;
  bool ok = false;
  // Length alone selects the layout: 32 is plain digits, 36 is hyphenated, 38 adds braces, and 45
  // is the 9-character "urn:uuid:" prefix plus 36.
  switch (text.size()) {
    case 32: ok = read_hex(text, false, u); break;
    case 36: ok = read_hex(text, true, u); break;
    case 38: ok = text.front() == '{' && text.back() == '}' && read_hex(text.substr(1, 36), true, u); break;
    case 45: ok = text.substr(0, 9) == "urn:uuid:" && read_hex(text.substr(9), true, u); break;
    default: break;
  }
  if (ok) return u;
  // explain runs only on failure, so a successful parse does no error classification.
  return Err{explain(text)};
}

}  // namespace qelvarn::json

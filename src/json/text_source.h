#pragma once
// The pull reader over JSON text. Record readers drive it value by value:
// it builds nothing on its own, skips unwanted values without spending the
// nesting budget, and reports errors with the line and column where it
// stopped. Errors are raised as detail::Failure and turned into values by
// the public entry points (json.h).
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/error.h"
#include "json/number.h"
#include "json/value.h"

namespace qelvarn::json {

enum class Kind : unsigned char { Null, Bool, Number, String, Array, Object };

// Nesting budget: entering a container when one unit is left fails, so at
// most 127 containers are open at once.
inline constexpr int kDepthBudget = 128;

class TextSource {
 public:
  explicit TextSource(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // Kind of the next value; fails at the end of the text or on a character
  // that cannot start a value.
  Kind peek_kind() {
    skip_ws();
    if (p_ == end_) fail_peek("EOF while parsing a value");
    switch (*p_) {
      case '"': return Kind::String;
      case '{': return Kind::Object;
      case '[': return Kind::Array;
      case 'n': return Kind::Null;
      case 't': case 'f': return Kind::Bool;
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': return Kind::Number;
      default: fail_peek("expected value");
    }
  }

  void read_null() { ident("null"); }
  bool read_bool() {
    if (*p_ == 't') { ident("true"); return true; }
    ident("false");
    return false;
  }
  Number read_number();
  // The string's text with escapes decoded; valid until the next read.
  std::string_view read_string() {
    ++p_;
    const char* start = p_;
    bool high = false;
    while (p_ < end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        std::string_view s(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        if (high && !valid_utf8(s)) fail("invalid unicode code point");
        return s;
      }
      if (c == '\\' || c < 0x20) break;
      high |= c >= 0x80;
      ++p_;
    }
    return read_string_slow(start);
  }

  // Errors: at the reader's position, and one byte further (the character
  // just looked at counts as read).
  [[noreturn]] void fail(std::string message) const { fail_at(p_, std::move(message)); }
  [[noreturn]] void fail_peek(std::string message) const { fail_at(p_ < end_ ? p_ + 1 : end_, std::move(message)); }
  // The invalid-type error for the next value, which is read first when it
  // is a scalar.
  [[noreturn]] void invalid_type(std::string_view expected);

  void begin_array() { enter(); ++p_; }
  // Moves to the next entry; false at the closing bracket.
  bool next_element(bool& first) {
    skip_ws();
    if (p_ == end_) fail_peek("EOF while parsing a list");
    if (*p_ == ']') return false;
    if (first) {
      first = false;
      return true;
    }
    if (*p_ != ',') fail_peek("expected `,` or `]`");
    ++p_;
    skip_ws();
    if (p_ == end_) fail_peek("EOF while parsing a value");
    if (*p_ == ']') fail_peek("trailing comma");
    return true;
  }
  void end_array() { ++p_; leave(); }
  // After a fixed number of entries: the closing bracket must follow.
  void end_fixed_array(std::size_t) {
    skip_ws();
    if (p_ == end_) fail_peek("EOF while parsing a list");
    if (*p_ == ']') { ++p_; leave(); return; }
    if (*p_ == ',') {
      ++p_;
      skip_ws();
      if (p_ < end_ && *p_ == ']') fail_peek("trailing comma");
    }
    fail_peek("trailing characters");
  }
  // The array ended before all required entries: fails after the bracket.
  [[noreturn]] void fail_short_array(std::string message) {
    ++p_;
    fail(std::move(message));
  }

  void begin_object() { enter(); ++p_; }
  bool next_key(bool& first, std::string_view& key) {
    skip_ws();
    if (p_ == end_) fail_peek("EOF while parsing an object");
    if (*p_ == '}') return false;
    if (first) {
      first = false;
    } else {
      if (*p_ != ',') fail_peek("expected `,` or `}`");
      ++p_;
      skip_ws();
      if (p_ == end_) fail_peek("EOF while parsing a value");
      if (*p_ == '}') fail_peek("trailing comma");
    }
    if (*p_ != '"') fail_peek("key must be a string");
    key = read_string();
    return true;
  }
  void colon() {
    skip_ws();
    if (p_ == end_) fail_peek("EOF while parsing an object");
    if (*p_ != ':') fail_peek("expected `:`");
    ++p_;
  }
  void end_object() { ++p_; leave(); }
  [[noreturn]] void fail_duplicate(std::string_view key) {
    skip_ws();
    fail("duplicate field `" + std::string(key) + "`");
  }

  // Skips the next value whatever its shape, checking its syntax but
  // spending no nesting budget.
  void skip_value();
  // Reads an enumeration value (a variant text, or an object whose only key
  // is a variant text with the value null); returns the variant's index.
  std::size_t read_enum(std::span<const std::string_view> variants);
  // A free-form value (objects sorted by key, the last repeated key wins).
  nlohmann::json read_free();
  // An ordered value (document order, repeated keys kept).
  Value read_value();
  // Only white space may follow the value.
  void finish() {
    skip_ws();
    if (p_ != end_) fail_peek("trailing characters");
  }

  static constexpr bool has_position = true;

 private:
  [[noreturn]] void fail_at(const char* at, std::string message) const;
  void enter() {
    if (--depth_ == 0) fail_peek("recursion limit exceeded");
  }
  void leave() { ++depth_; }
  void ident(std::string_view word);
  std::string_view read_string_slow(const char* start);
  void read_escape(std::string& out);
  unsigned read_hex4();
  void skip_string();
  void skip_number();
  std::string describe_next();

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = kDepthBudget;
  std::string scratch_;
};

// "unknown variant `x`, expected one of `a`, `b`, `c`" (or "`a` or `b"`, or "`a`").
std::string unknown_variant(std::string_view text, std::span<const std::string_view> variants);

}  // namespace qelvarn::json

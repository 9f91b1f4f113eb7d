#pragma once
// Numbers as the reader finds them, and the text forms of numbers and
// strings that the writer and the error texts use. Nothing here depends on
// the locale.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace qelvarn::json {

// A JSON number: an integer without fraction or exponent that fits 64 bits
// (UInt when not negative, Int when negative), or a float (everything else,
// also an integer too long for 64 bits and "-0").
struct Number {
  enum class Kind : std::uint8_t { UInt, Int, Float };
  Kind kind = Kind::UInt;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  static Number from_u64(std::uint64_t v) { Number n; n.kind = Kind::UInt; n.u = v; return n; }
  static Number from_i64(std::int64_t v) {
    if (v >= 0) return from_u64(static_cast<std::uint64_t>(v));
    Number n; n.kind = Kind::Int; n.i = v; return n;
  }
  static Number from_f64(double v) { Number n; n.kind = Kind::Float; n.f = v; return n; }
};

// "integer `5`", "integer `-5`" or "floating point `1.5`".
std::string describe_number(const Number& n);

// Float form of a float32 value: shortest digits that read back to the same
// float32, plain notation for decimal exponents -6..12, otherwise scientific
// with an explicit exponent sign; `null` when not finite.
void append_f32(std::string& out, float v);
// The same form for a float64 value, plain notation for exponents -5..15.
// Used for free-form values and for the "floating point" error texts.
void append_f64(std::string& out, double v);
std::string format_f64(double v);

// A JSON string literal: quotes, with only `"`, `\` and control characters
// escaped; everything else, `/` and non-ASCII included, written as is.
void append_json_string(std::string& out, std::string_view s);

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates).
using qelvarn::valid_utf8;

// Narrows a float64 to float32 the way a cast would, a magnitude beyond the
// float32 range becoming an infinity of the same sign.
float narrow_to_f32(double v);

}  // namespace qelvarn::json

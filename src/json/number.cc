/*
 * Produces the text forms of numbers and strings that the writer and the error texts use, and
 * narrows float64 to float32. Floats pass from append_f32 or append_f64 through append_float,
 * which handles non-finite values and zero itself and otherwise takes the shortest scientific
 * digits from std::to_chars. layout then rewrites those digits in plain or exponent notation,
 * depending on a per-type exponent range. format_f64 wraps append_f64 for describe_number, naming
 * NaN and infinities instead of writing null.
 */
#include "json/number.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qelvarn::json {

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::UInt: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::Int: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::Float: return "floating point `" + format_f64(n.f) + "`";
  }
  return {};
}

namespace {

// Lays out shortest digits (from to_chars' scientific form) in the float
// form: plain notation when lo <= E <= hi, else d[.ddd]e±E.
void layout(std::string& out, const char* sci, const char* sci_end, int lo, int hi) {
  const char* p = sci;
  if (*p == '-') { out += '-'; ++p; }
  std::string digits;
  while (p < sci_end && *p != 'e') {
    if (*p != '.') digits += *p;
    ++p;
  }
  int exp = 0;
  if (p < sci_end) {
    ++p;  // 'e'
    bool neg = false;
    if (*p == '+' || *p == '-') { neg = *p == '-'; ++p; }
    while (p < sci_end) exp = exp * 10 + (*p++ - '0');
    if (neg) exp = -exp;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (exp >= lo && exp <= hi) {
    if (exp >= 0) {
      // With exponent E there are E+1 integer digits; if the digits run out first, zeros pad the
      // integer part and ".0" keeps it a float: 1.5e+02 gives "150.0", while 1.2345e+02 gives
      // "123.45".
      std::size_t int_len = static_cast<std::size_t>(exp) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len, std::string::npos);
      }
    } else {
      // For example, 1.5e-03 gives "0." plus two zeros plus "15", that is "0.0015".
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    }
  } else {
    // Outside the range the exponent loses its zero padding: 1.5e-07 gives "1.5e-7" and 1e+20
    // gives "1e+20".
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(exp < 0 ? -exp : exp);
  }
}

template <class F>
void append_float(std::string& out, F v, int lo, int hi) {
  if (!std::isfinite(v)) { out += "null"; return; }
  if (v == 0) { out += std::signbit(v) ? "-0.0" : "0.0"; return; }
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back to the same value of
  // type F, so float32 values get their own, shorter digits.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  layout(out, buf, res.ptr, lo, hi);
}

}  // namespace

void append_f32(std::string& out, float v) { append_float(out, v, -6, 12); }
void append_f64(std::string& out, double v) { append_float(out, v, -5, 15); }

std::string format_f64(double v) {
  std::string s;
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  append_f64(s, v);
  return s;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  // run marks bytes not yet copied; each escaped byte flushes the run before it and restarts the
  // run just past itself.
  const char* run = p;
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(run, end);
  out += '"';
}

float narrow_to_f32(double v) {
  // FLT_MAX plus half an ulp: from here on, round-to-nearest gives infinity.
  constexpr double limit = 0x1.ffffffp127;
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  // Magnitudes at or past the limit are mapped explicitly, so the cast only sees values that round
  // to a finite float.
  if (v >= limit) return std::numeric_limits<float>::infinity();
  if (v <= -limit) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

}  // namespace qelvarn::json

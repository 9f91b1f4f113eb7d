/*
 * Implements the out-of-line parts of the TextSource pull reader over one JSON text. Every method
 * works on the cursor p_ between begin_ and end_, consuming bytes as it goes, and raises errors as
 * detail::Failure through fail_at, which recounts lines from begin_ to turn a position into a line
 * and column. Strings come back as views into the text unless escapes force decoding into
 * scratch_, so a view lasts only until the next string read. Containers read with the
 * begin/next/end steps spend the nesting budget, while skip_value keeps its own stack and spends
 * none; read_free and read_value build whole trees from those same steps.
 */
#include "json/text_source.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qelvarn::json {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}
}  // namespace

// Two variants are joined with "or", three or more are listed after "one of" with commas, and an
// empty list says "no variants".
std::string unknown_variant(std::string_view text, std::span<const std::string_view> variants) {
  std::string s = "unknown variant `" + std::string(text) + "`, expected ";
  if (variants.empty()) return s + "no variants";
  if (variants.size() == 1) return s + "`" + std::string(variants[0]) + "`";
  if (variants.size() == 2) return s + "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  s += "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) s += ", ";
    s += "`";
    s += variants[i];
    s += "`";
  }
  return s;
}

void TextSource::fail_at(const char* at, std::string message) const {
  std::size_t line = 1;
  const char* line_start = begin_;
  for (const char* q = begin_; q < at; ++q) {
    if (*q == '\n') {
      ++line;
      line_start = q + 1;
    }
  }
  throw detail::Failure{Error{std::move(message), line, static_cast<std::size_t>(at - line_start)}};
}

// Runs after peek_kind has chosen the word by its first byte. A mismatching byte is stepped over
// before failing, so the column points at it: for a text that is just "nul!", the error is at
// column 4.
void TextSource::ident(std::string_view word) {
  for (char expected : word) {
    if (p_ == end_) fail("EOF while parsing a value");
    if (*p_ != expected) {
      ++p_;
      fail("expected ident");
    }
    ++p_;
  }
}

// Precondition: p_ is on '-' or a digit, as peek_kind reported. Integer digits are accumulated
// while scanning. A fraction, an exponent or too many digits make the number a float, which
// from_chars then converts from the whole number text.
Number TextSource::read_number() {
  const char* start = p_;
  bool negative = false;
  if (*p_ == '-') {
    negative = true;
    ++p_;
    if (p_ == end_) fail("EOF while parsing a value");
  }
  std::uint64_t significand = 0;
  bool too_long = false;  // more digits than 64 bits hold: read as a float
  // A leading zero may not be followed by another digit, so "01" fails as an invalid number.
  if (*p_ == '0') {
    ++p_;
    if (p_ < end_ && is_digit(*p_)) fail_peek("invalid number");
  } else if (is_digit(*p_)) {
    while (p_ < end_ && is_digit(*p_)) {
      unsigned d = static_cast<unsigned>(*p_ - '0');
      if (!too_long) {
        // The overflow is checked before multiplying. At 1844674407370955161, the digit 5 still
        // fits (giving UINT64_MAX) but 6 does not; after that, digits are only consumed.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) too_long = true;
        else significand = significand * 10 + d;
      }
      ++p_;
    }
  } else {
    ++p_;
    fail("invalid number");
  }
  bool is_float = too_long;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_) fail_peek("EOF while parsing a value");
    if (!is_digit(*p_)) fail_peek("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) fail("EOF while parsing a value");
    if (!is_digit(*p_)) {
      ++p_;
      fail("invalid number");
    }
    while (p_ < end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (!is_float) {
    if (!negative) return Number::from_u64(significand);
    // "-0" has no integer form, so it becomes the float -0.0.
    if (significand == 0) return Number::from_f64(-0.0);
    // Negative integers reach down to -2^63: for -9223372036854775808 the significand is 2^63, and
    // 0 - 2^63 in unsigned arithmetic wraps to INT64_MIN when cast. Any larger magnitude becomes a
    // negative double.
    if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
      return Number::from_i64(static_cast<std::int64_t>(0 - significand));
    return Number::from_f64(-static_cast<double>(significand));
  }
  double value = 0;
  auto res = std::from_chars(start, p_, value);
  // from_chars leaves value untouched on out_of_range, so the number text is rescanned to tell
  // tiny numbers, which become a zero of the right sign, from huge ones, which fail.
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow or underflow? Work out the decimal exponent of the first
    // significant digit.
    const char* q = start + (negative ? 1 : 0);
    // int_digits counts integer digits from the first nonzero one; lead_zeros counts fraction
    // zeros before the first nonzero digit, but only when the integer part had none.
    long long int_digits = 0, lead_zeros = 0;
    bool seen_nonzero = false;
    while (q < p_ && is_digit(*q)) {
      if (*q != '0') seen_nonzero = true;
      if (seen_nonzero) ++int_digits;
      ++q;
    }
    if (q < p_ && *q == '.') {
      ++q;
      while (q < p_ && is_digit(*q)) {
        if (!seen_nonzero) {
          if (*q == '0') ++lead_zeros;
          else seen_nonzero = true;
        }
        ++q;
      }
    }
    long long exp = 0;
    bool exp_negative = false;
    if (q < p_ && (*q == 'e' || *q == 'E')) {
      ++q;
      if (*q == '+' || *q == '-') exp_negative = *q++ == '-';
      while (q < p_) {
        // The exponent stops growing at 100000000, so a long exponent text cannot overflow it.
        if (exp < 100000000) exp = exp * 10 + (*q - '0');
        ++q;
      }
    }
    if (exp_negative) exp = -exp;
    // This is the decimal exponent of the first significant digit: "12e400" gives 1 + 400 = 401
    // and fails, while "0.001e-400" gives -2 - 1 - 400 = -403 and becomes zero.
    long long magnitude = (int_digits > 0 ? int_digits - 1 : -lead_zeros - 1) + exp;
    if (!seen_nonzero || magnitude < 0) {
      value = negative ? -0.0 : 0.0;
    } else {
      fail("number out of range");
    }
  } else if (res.ec != std::errc() || res.ptr != p_) {
    fail("invalid number");
  }
  if (std::isinf(value)) fail("number out of range");
  return Number::from_f64(value);
}

unsigned TextSource::read_hex4() {
  // With fewer than four bytes left, a non-hex byte among them is reported just past itself;
  // otherwise the text ended inside the escape.
  if (end_ - p_ < 4) {
    for (const char* q = p_; q < end_; ++q) {
      if (hex_digit(*q) < 0) {
        p_ = q + 1;
        fail("unexpected end of hex escape");
      }
    }
    p_ = end_;
    fail("EOF while parsing a string");
  }
  unsigned v = 0;
  for (int k = 0; k < 4; ++k) {
    int d = hex_digit(*p_);
    ++p_;
    // p_ has already moved past the bad digit, so the column points at it.
    if (d < 0) fail("unexpected end of hex escape");
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

void TextSource::read_escape(std::string& out) {
  // p_ is just after the backslash.
  if (p_ == end_) fail("EOF while parsing a string");
  char c = *p_++;
  switch (c) {
    case '"': out += '"'; return;
    case '\\': out += '\\'; return;
    case '/': out += '/'; return;
    case 'b': out += '\b'; return;
    case 'f': out += '\f'; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case 'u': break;
    default: fail("invalid escape");
  }
  unsigned n = read_hex4();
  // A trailing surrogate is only accepted as the second half of a pair, never on its own.
  if (n >= 0xdc00 && n <= 0xdfff) fail("invalid unicode code point");
  if (n < 0xd800 || n > 0xdbff) {
    push_utf8(out, n);
    return;
  }
  // A leading surrogate: its trailing half must follow as a second escape.
  if (p_ == end_) fail("EOF while parsing a string");
  if (*p_ != '\\') {
    ++p_;
    fail("lone leading surrogate in hex escape");
  }
  ++p_;
  if (p_ == end_) fail("EOF while parsing a string");
  if (*p_ != 'u') {
    ++p_;
    fail("lone leading surrogate in hex escape");
  }
  ++p_;
  unsigned n2 = read_hex4();
  if (n2 < 0xdc00 || n2 > 0xdfff) fail("lone leading surrogate in hex escape");
  push_utf8(out, 0x10000 + (((n - 0xd800) << 10) | (n2 - 0xdc00)));
}

std::string_view TextSource::read_string_slow(const char* start) {
  // Entered when the fast scan met a backslash, a control byte or the end of the text. The plain
  // prefix already scanned is copied first, and decoding continues into scratch_, which the
  // returned view points into.
  scratch_.assign(start, p_);
  while (true) {
    if (p_ == end_) fail("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      // Decoded escapes only yield well-formed sequences, so this single check at the end catches
      // malformed raw bytes.
      if (!valid_utf8(scratch_)) fail("invalid unicode code point");
      return scratch_;
    }
    if (c == '\\') {
      ++p_;
      read_escape(scratch_);
      continue;
    }
    if (c < 0x20) {
      ++p_;
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    const char* run = p_;
    while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
    scratch_.append(run, p_);
  }
}

// Precondition: p_ is on the opening quote. Surrogate pairing is not checked either, since
// read_hex4 only reads the digits.
void TextSource::skip_string() {
  // Like read_string, but keeps nothing: escapes are checked, the bytes are
  // not.
  ++p_;
  while (true) {
    while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
    if (p_ == end_) fail("EOF while parsing a string");
    char c = *p_++;
    if (c == '"') return;
    if (c == '\\') {
      if (p_ == end_) fail("EOF while parsing a string");
      char e = *p_++;
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': read_hex4(); break;
        default: fail("invalid escape");
      }
      continue;
    }
    fail("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// The precondition is the same as for read_number. Because nothing is converted, a skipped number
// too large for a double is accepted.
void TextSource::skip_number() {
  // The syntax of a number without converting it.
  if (*p_ == '-') {
    ++p_;
    if (p_ == end_) fail("EOF while parsing a value");
  }
  if (*p_ == '0') {
    ++p_;
    if (p_ < end_ && is_digit(*p_)) fail_peek("invalid number");
  } else if (is_digit(*p_)) {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    ++p_;
    fail("invalid number");
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_) fail_peek("EOF while parsing a value");
    if (!is_digit(*p_)) fail_peek("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) fail("EOF while parsing a value");
    if (!is_digit(*p_)) {
      ++p_;
      fail("invalid number");
    }
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
}

void TextSource::skip_value() {
  // Iterative, so any depth is fine: the stack holds one byte per open
  // container.
  std::string stack;
  // Each '[' or '{' in stack is an open container. The outer loop handles a value that is due: a
  // scalar is consumed and falls through to the closing loop, while a nonempty container is pushed
  // and its first value becomes due, after the key and colon in an object.
  while (true) {
    // A value is due.
    switch (peek_kind()) {
      case Kind::Null: read_null(); break;
      case Kind::Bool: read_bool(); break;
      case Kind::Number: skip_number(); break;
      case Kind::String: skip_string(); break;
      case Kind::Array:
        ++p_;
        skip_ws();
        // An empty container is a complete value at once and pushes nothing.
        if (p_ < end_ && *p_ == ']') {
          ++p_;
          break;
        }
        if (p_ == end_) fail_peek("EOF while parsing a list");
        stack += '[';
        continue;
      case Kind::Object:
        ++p_;
        skip_ws();
        if (p_ < end_ && *p_ == '}') {
          ++p_;
          break;
        }
        if (p_ == end_) fail_peek("EOF while parsing an object");
        if (*p_ != '"') fail_peek("key must be a string");
        skip_string();
        colon();
        stack += '{';
        continue;
    }
    // A value is complete: close containers until another value is due.
    while (true) {
      // The stack empties when the outermost value closes; nothing after it is read.
      if (stack.empty()) return;
      skip_ws();
      if (stack.back() == '[') {
        if (p_ == end_) fail_peek("EOF while parsing a list");
        if (*p_ == ']') {
          ++p_;
          stack.pop_back();
          continue;
        }
        if (*p_ != ',') fail_peek("expected `,` or `]`");
        ++p_;
        skip_ws();
        // After a comma in an array, only a closing bracket needs checking here; the end of the
        // text and a bad start are caught by peek_kind on the next pass.
        if (p_ < end_ && *p_ == ']') fail_peek("trailing comma");
        break;
      }
      if (p_ == end_) fail_peek("EOF while parsing an object");
      if (*p_ == '}') {
        ++p_;
        stack.pop_back();
        continue;
      }
      if (*p_ != ',') fail_peek("expected `,` or `}`");
      ++p_;
      skip_ws();
      // In an object, the next key and colon are consumed here, so the outer loop sees a value
      // again.
      if (p_ == end_) fail_peek("EOF while parsing a value");
      if (*p_ == '}') fail_peek("trailing comma");
      if (*p_ != '"') fail_peek("key must be a string");
      skip_string();
      colon();
      break;
    }
  }
}

// Scalars are read, which moves the error position past them; arrays and objects are only named.
std::string TextSource::describe_next() {
  switch (peek_kind()) {
    case Kind::Null: read_null(); return "null";
    case Kind::Bool: return read_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number: return describe_number(read_number());
    case Kind::String: return "string " + detail::debug_string(read_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return {};
}

void TextSource::invalid_type(std::string_view expected) {
  std::string found = describe_next();
  fail("invalid type: " + found + ", expected " + std::string(expected));
}

// Accepts "Variant" or {"Variant": null}; the object form spends one unit of nesting budget while
// it is open. Anything after the null other than the closing brace fails with "expected value".
std::size_t TextSource::read_enum(std::span<const std::string_view> variants) {
  auto match = [&](std::string_view text) -> std::size_t {
    for (std::size_t i = 0; i < variants.size(); ++i)
      if (variants[i] == text) return i;
    fail(unknown_variant(text, variants));
  };
  skip_ws();
  if (p_ == end_) fail_peek("EOF while parsing a value");
  if (*p_ == '"') return match(read_string());
  if (*p_ != '{') fail_peek("expected value");
  enter();
  ++p_;
  skip_ws();
  if (p_ == end_) fail_peek("EOF while parsing a value");
  if (*p_ != '"') invalid_type("variant identifier");
  std::size_t index = match(read_string());
  colon();
  if (peek_kind() != Kind::Null) invalid_type("unit");
  read_null();
  skip_ws();
  if (p_ == end_) fail("EOF while parsing an object");
  if (*p_ != '}') fail("expected value");
  ++p_;
  leave();
  return index;
}

// The recursion is bounded because begin_array and begin_object spend the nesting budget.
nlohmann::json TextSource::read_free() {
  switch (peek_kind()) {
    case Kind::Null: read_null(); return nullptr;
    case Kind::Bool: return read_bool();
    case Kind::Number: {
      Number n = read_number();
      if (n.kind == Number::Kind::UInt) return n.u;
      if (n.kind == Number::Kind::Int) return n.i;
      return n.f;
    }
    case Kind::String: return std::string(read_string());
    case Kind::Array: {
      nlohmann::json a = nlohmann::json::array();
      begin_array();
      bool first = true;
      while (next_element(first)) a.push_back(read_free());
      end_array();
      return a;
    }
    case Kind::Object: {
      nlohmann::json o = nlohmann::json::object();
      begin_object();
      bool first = true;
      std::string_view key;
      while (next_key(first, key)) {
        // The key is copied before colon and the value are read, because a decoded key lives in
        // scratch_ and the next string read overwrites it.
        std::string k(key);
        colon();
        // Assigning by key makes a later repeated key replace an earlier one.
        o[std::move(k)] = read_free();
      }
      end_object();
      return o;
    }
  }
  return nullptr;
}

Value TextSource::read_value() {
  switch (peek_kind()) {
    case Kind::Null: read_null(); return Value::null();
    case Kind::Bool: return Value::boolean(read_bool());
    case Kind::Number: return Value::number(read_number());
    case Kind::String: return Value::string(std::string(read_string()));
    case Kind::Array: {
      std::vector<Value> a;
      begin_array();
      bool first = true;
      while (next_element(first)) a.push_back(read_value());
      end_array();
      return Value::array(std::move(a));
    }
    case Kind::Object: {
      std::vector<Value::Member> o;
      begin_object();
      bool first = true;
      std::string_view key;
      while (next_key(first, key)) {
        // This is the same copy as in read_free; members keep document order and repeated keys.
        std::string k(key);
        colon();
        o.emplace_back(std::move(k), read_value());
      }
      end_object();
      return Value::object(std::move(o));
    }
  }
  return Value::null();
}

}  // namespace qelvarn::json

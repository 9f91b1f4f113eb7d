/*
 * Formats integers with std::to_chars into a 24-byte stack buffer, enough for any 64-bit value
 * with its sign, and writes UUIDs as quoted hyphenated text.
 */
#include "json/writer.h"

#include <charconv>

namespace qelvarn::json {

void Writer::u64(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::uuid(const Uuid& u) {
  out_ += '"';
  out_ += u.to_string();
  out_ += '"';
}

}  // namespace qelvarn::json

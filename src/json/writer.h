#pragma once
// The JSON writer: appends to one growable text buffer, in the compact form
// (no white space at all) or the pretty form (two-space indentation, used
// only for the JSON files of the config folder). Writing never fails.
//
// Objects and arrays are written with begin/end pairs; key() starts a member
// and element() starts an array entry, each adding the separating comma
// (and, when pretty, the line feed and indentation) as needed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/number.h"
#include "json/uuid.h"

namespace qelvarn::json {

enum class Style { Compact, Pretty };

class Writer {
 public:
  explicit Writer(Style style = Style::Compact, std::size_t reserve = 128) : style_(style) { out_.reserve(reserve); }

  void begin_object() { out_ += '{'; open_.push_back(1); }
  void key(std::string_view k) {
    separate();
    append_json_string(out_, k);
    out_ += style_ == Style::Pretty ? ": " : ":";
  }
  void end_object() { close('}'); }
  void begin_array() { out_ += '['; open_.push_back(1); }
  void element() { separate(); }
  void end_array() { close(']'); }

  void null() { out_ += "null"; }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f32(float v) { append_f32(out_, v); }
  void f64(double v) { append_f64(out_, v); }
  void string(std::string_view s) { append_json_string(out_, s); }
  void uuid(const Uuid& u);
  // Appends text that is already JSON.
  void raw(std::string_view s) { out_ += s; }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate() {
    char& first = open_.back();
    if (!first) out_ += ',';
    first = 0;
    if (style_ == Style::Pretty) newline(open_.size());
  }
  void close(char c) {
    bool empty = open_.back() != 0;
    open_.pop_back();
    if (style_ == Style::Pretty && !empty) newline(open_.size());
    out_ += c;
  }
  void newline(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
  }

  Style style_;
  std::string out_;
  std::vector<char> open_;  // per open container: 1 while no entry is written yet
};

// Member writers: each appends one member (key and value) to the object
// under construction; end_json_object closes it.
inline void begin_json_object(Writer& w) { w.begin_object(); }
inline void end_json_object(Writer& w) { w.end_object(); }
inline void write_uuid_field(Writer& w, std::string_view key, const Uuid& v) { w.key(key); w.uuid(v); }
inline void write_u8_field(Writer& w, std::string_view key, std::uint8_t v) { w.key(key); w.u64(v); }
inline void write_u16_field(Writer& w, std::string_view key, std::uint16_t v) { w.key(key); w.u64(v); }
inline void write_u32_field(Writer& w, std::string_view key, std::uint32_t v) { w.key(key); w.u64(v); }
inline void write_u64_field(Writer& w, std::string_view key, std::uint64_t v) { w.key(key); w.u64(v); }
inline void write_i32_field(Writer& w, std::string_view key, std::int32_t v) { w.key(key); w.i64(v); }
inline void write_i64_field(Writer& w, std::string_view key, std::int64_t v) { w.key(key); w.i64(v); }
inline void write_f32_field(Writer& w, std::string_view key, float v) { w.key(key); w.f32(v); }
inline void write_bool_field(Writer& w, std::string_view key, bool v) { w.key(key); w.boolean(v); }
inline void write_str_field(Writer& w, std::string_view key, std::string_view v) { w.key(key); w.string(v); }
template <class Opt>
inline void write_optional_str_field(Writer& w, std::string_view key, const Opt& v) {
  w.key(key);
  if (v) w.string(*v); else w.null();
}
template <class Opt>
inline void write_optional_u32_field(Writer& w, std::string_view key, const Opt& v) {
  w.key(key);
  if (v) w.u64(*v); else w.null();
}
// Same as write_optional_str_field; the writer's style decides the layout.
template <class Opt>
inline void write_optional_string_field_pretty(Writer& w, std::string_view key, const Opt& v) {
  write_optional_str_field(w, key, v);
}

}  // namespace qelvarn::json

#pragma once
// The reader over an already parsed value, with the same interface as the
// text reader so that one record reader serves every route. Errors carry no
// position. Two routes use it:
//  - Parsed: a value parsed from an event's text, objects in document order
//    with repeated keys kept; surplus array entries give "{n} elements in
//    sequence".
//  - Ipc: an IPC argument (converted from the shell's object tree, keys in
//    ascending byte order, one value per key); surplus array entries give
//    "fewer elements in array".
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/error.h"
#include "json/text_source.h"
#include "json/value.h"

namespace qelvarn::json {

class TreeSource {
 public:
  enum class Mode { Parsed, Ipc };
  TreeSource(const Value& root, Mode mode) : cur_(&root), mode_(mode) {}

  Kind peek_kind() const;
  void read_null() {}
  bool read_bool() const { return cur_->bool_value; }
  Number read_number() const { return cur_->number_value; }
  std::string_view read_string() const { return cur_->string_value; }

  [[noreturn]] void fail(std::string message) const { throw detail::Failure{Error{std::move(message), 0, 0}}; }
  [[noreturn]] void invalid_type(std::string_view expected) const;

  void begin_array() { stack_.push_back({cur_, 0}); }
  bool next_element(bool&) {
    Frame& f = stack_.back();
    if (f.index >= f.container->array_value.size()) return false;
    cur_ = &f.container->array_value[f.index++];
    return true;
  }
  void end_array() { stack_.pop_back(); }
  void end_fixed_array(std::size_t read);
  [[noreturn]] void fail_short_array(std::string message) const { fail(std::move(message)); }

  void begin_object() { stack_.push_back({cur_, 0}); }
  bool next_key(bool&, std::string_view& key) {
    Frame& f = stack_.back();
    if (f.index >= f.container->object_value.size()) return false;
    const Value::Member& m = f.container->object_value[f.index++];
    key = m.first;
    cur_ = &m.second;
    return true;
  }
  void colon() {}
  void skip_value() {}
  void end_object() { stack_.pop_back(); }
  [[noreturn]] void fail_duplicate(std::string_view key) const {
    fail("duplicate field `" + std::string(key) + "`");
  }

  std::size_t read_enum(std::span<const std::string_view> variants) const;
  nlohmann::json read_free() const;
  Value read_value() const { return *cur_; }
  void finish() {}

  static constexpr bool has_position = false;

 private:
  struct Frame {
    const Value* container;
    std::size_t index;
  };
  const Value* cur_;
  Mode mode_;
  std::vector<Frame> stack_;
};

// Description of a value in error texts: "null", "boolean `true`",
// "integer `5`", "string \"x\"", "sequence", "map".
std::string describe_value(const Value& v);
// Converts between the ordered value and the free-form value. from_free
// refuses (detail::Failure, "recursion limit exceeded") a value nesting as
// deep as the reader's budget, so that no later step recurses without bound.
nlohmann::json to_free(const Value& v);
Value from_free(const nlohmann::json& j);

}  // namespace qelvarn::json

#pragma once
// A parsed JSON value that keeps an object's members in document order,
// repeated keys included. The event decoder parses an event's text into one
// of these and then reads its payload from it (the parsed-value route).
#include <string>
#include <utility>
#include <vector>

#include "json/number.h"

namespace qelvarn::json {

class Value {
 public:
  enum class Type : unsigned char { Null, Bool, Number, String, Array, Object };
  using Member = std::pair<std::string, Value>;

  Value() = default;
  static Value null() { return Value(); }
  static Value boolean(bool b) { Value v; v.type = Type::Bool; v.bool_value = b; return v; }
  static Value number(Number n) { Value v; v.type = Type::Number; v.number_value = n; return v; }
  static Value string(std::string s) { Value v; v.type = Type::String; v.string_value = std::move(s); return v; }
  static Value array(std::vector<Value> a = {}) { Value v; v.type = Type::Array; v.array_value = std::move(a); return v; }
  static Value object(std::vector<Member> m = {}) { Value v; v.type = Type::Object; v.object_value = std::move(m); return v; }

  Type type = Type::Null;
  bool bool_value = false;
  Number number_value{};
  std::string string_value;
  std::vector<Value> array_value;
  std::vector<Member> object_value;
};

}  // namespace qelvarn::json

/*
 * Implements the TreeSource reader over an already parsed Value, plus conversions between Value
 * and nlohmann::json. TreeSource inspects the current node cur_ rather than consuming text. Its
 * type and value errors use describe_value, which gives the same wording as TextSource's
 * describe_next, and array progress is tracked in frames on stack_. to_free and from_free convert
 * whole trees, with from_free using the same nesting budget as the text reader.
 */
#include "json/tree_source.h"

namespace qelvarn::json {

std::string describe_value(const Value& v) {
  switch (v.type) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return v.bool_value ? "boolean `true`" : "boolean `false`";
    case Value::Type::Number: return describe_number(v.number_value);
    case Value::Type::String: return "string " + detail::debug_string(v.string_value);
    case Value::Type::Array: return "sequence";
    case Value::Type::Object: return "map";
  }
  return {};
}

Kind TreeSource::peek_kind() const {
  switch (cur_->type) {
    case Value::Type::Null: return Kind::Null;
    case Value::Type::Bool: return Kind::Bool;
    case Value::Type::Number: return Kind::Number;
    case Value::Type::String: return Kind::String;
    case Value::Type::Array: return Kind::Array;
    case Value::Type::Object: return Kind::Object;
  }
  return Kind::Null;
}

void TreeSource::invalid_type(std::string_view expected) const {
  fail("invalid type: " + describe_value(*cur_) + ", expected " + std::string(expected));
}

// read is the number of entries the caller consumed. Leftover entries fail: in Ipc mode with
// "expected fewer elements in array", otherwise with the counts, so three entries read as two give
// "invalid length 3, expected 2 elements in sequence".
void TreeSource::end_fixed_array(std::size_t read) {
  const Frame& f = stack_.back();
  std::size_t total = f.container->array_value.size();
  if (f.index < total) {
    if (mode_ == Mode::Ipc) fail("invalid length " + std::to_string(total) + ", expected fewer elements in array");
    fail("invalid length " + std::to_string(total) + ", expected " + std::to_string(read) +
         (read == 1 ? " element in sequence" : " elements in sequence"));
  }
  // The frame is popped only when the array was used up.
  stack_.pop_back();
}

std::size_t TreeSource::read_enum(std::span<const std::string_view> variants) const {
  auto match = [&](std::string_view text) -> std::size_t {
    for (std::size_t i = 0; i < variants.size(); ++i)
      if (variants[i] == text) return i;
    fail(unknown_variant(text, variants));
  };
  if (cur_->type == Value::Type::String) return match(cur_->string_value);
  if (cur_->type != Value::Type::Object) invalid_type("string or map");
  // The map form needs exactly one key whose value is null: {"a": null} reads variant a, while {}
  // or a map with two keys fails.
  if (cur_->object_value.size() != 1) fail("invalid value: map, expected map with a single key");
  const Value::Member& m = cur_->object_value.front();
  std::size_t index = match(m.first);
  if (m.second.type != Value::Type::Null) fail("invalid type: " + describe_value(m.second) + ", expected unit");
  return index;
}

nlohmann::json TreeSource::read_free() const { return to_free(*cur_); }

// Objects are filled through operator[] on an nlohmann object, so members come out sorted by key
// and a later repeated key overwrites an earlier one.
nlohmann::json to_free(const Value& v) {
  switch (v.type) {
    case Value::Type::Null: return nullptr;
    case Value::Type::Bool: return v.bool_value;
    case Value::Type::Number:
      if (v.number_value.kind == Number::Kind::UInt) return v.number_value.u;
      if (v.number_value.kind == Number::Kind::Int) return v.number_value.i;
      return v.number_value.f;
    case Value::Type::String: return v.string_value;
    case Value::Type::Array: {
      nlohmann::json a = nlohmann::json::array();
      for (const Value& e : v.array_value) a.push_back(to_free(e));
      return a;
    }
    case Value::Type::Object: {
      nlohmann::json o = nlohmann::json::object();
      for (const Value::Member& m : v.object_value) o[m.first] = to_free(m.second);
      return o;
    }
  }
  return nullptr;
}

namespace {
Value from_free_at(const nlohmann::json& j, int depth);
}

Value from_free(const nlohmann::json& j) { return from_free_at(j, kDepthBudget); }

namespace {
// depth is passed by value, so siblings share their parent's remaining budget instead of draining
// each other. With 128 units, at most 127 containers nest, as in the text reader.
Value from_free_at(const nlohmann::json& j, int depth) {
  using T = nlohmann::json::value_t;
  if ((j.is_array() || j.is_object() || j.is_binary()) && --depth == 0)
    throw detail::Failure{Error{"recursion limit exceeded", 0, 0}};
  switch (j.type()) {
    case T::null:
    // A discarded value reads as null.
    case T::discarded: return Value::null();
    case T::boolean: return Value::boolean(j.get<bool>());
    case T::number_unsigned: return Value::number(Number::from_u64(j.get<std::uint64_t>()));
    case T::number_integer: return Value::number(Number::from_i64(j.get<std::int64_t>()));
    case T::number_float: return Value::number(Number::from_f64(j.get<double>()));
    case T::string: return Value::string(j.get_ref<const std::string&>());
    case T::array: {
      std::vector<Value> a;
      a.reserve(j.size());
      for (const auto& e : j) a.push_back(from_free_at(e, depth));
      return Value::array(std::move(a));
    }
    case T::binary: {
      std::vector<Value> a;
      // Binary data becomes an array of its bytes as unsigned integers.
      for (auto b : j.get_binary()) a.push_back(Value::number(Number::from_u64(b)));
      return Value::array(std::move(a));
    }
    case T::object: {
      std::vector<Value::Member> o;
      o.reserve(j.size());
      // Members follow the nlohmann object's iteration order.
      for (auto it = j.begin(); it != j.end(); ++it) o.emplace_back(it.key(), from_free_at(it.value(), depth));
      return Value::object(std::move(o));
    }
  }
  return Value::null();
}
}  // namespace

}  // namespace qelvarn::json

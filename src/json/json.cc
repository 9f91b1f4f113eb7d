/*
 * Parses JSON text into an ordered Value or a free-form nlohmann value, and writes both kinds
 * through the Writer. Failures thrown inside the reader as detail::Failure are caught here and
 * returned as the error. parse_value calls finish only after a whole value has been read.
 */
#include "json/json.h"

#include <cmath>

namespace qelvarn::json {

Result<Value, Error> parse_value(std::string_view text) {
  try {
    TextSource s(text);
    Value v = s.read_value();
    s.finish();
    return v;
  } catch (detail::Failure& f) {
    return Err{std::move(f.error)};
  }
}

Result<nlohmann::json, Error> parse_free(std::string_view text) { return from_text<nlohmann::json>(text); }

void Codec<nlohmann::json>::write(Writer& w, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    // A discarded value is written as null, the same as null itself.
    case T::discarded: w.null(); return;
    case T::boolean: w.boolean(v.get<bool>()); return;
    case T::number_unsigned: w.u64(v.get<std::uint64_t>()); return;
    case T::number_integer: w.i64(v.get<std::int64_t>()); return;
    case T::number_float: {
      double d = v.get<double>();
      // NaN and infinities have no JSON form, so they are written as null.
      if (std::isfinite(d)) w.f64(d); else w.null();
      return;
    }
    case T::string: w.string(v.get_ref<const std::string&>()); return;
    case T::array:
      w.begin_array();
      for (const auto& e : v) {
        w.element();
        write(w, e);
      }
      w.end_array();
      return;
    // Binary data is written as an array of its byte values, for example bytes 1 and 255 become
    // [1,255].
    case T::binary:
      w.begin_array();
      for (auto b : v.get_binary()) {
        w.element();
        w.u64(b);
      }
      w.end_array();
      return;
    case T::object:
      w.begin_object();
      // Members come out in the object's own iteration order, which is ascending key order for the
      // default nlohmann::json map.
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.key(it.key());
        write(w, it.value());
      }
      w.end_object();
      return;
  }
}

void Codec<Value>::write(Writer& w, const Value& v) {
  switch (v.type) {
    case Value::Type::Null: w.null(); return;
    case Value::Type::Bool: w.boolean(v.bool_value); return;
    case Value::Type::Number:
      switch (v.number_value.kind) {
        case Number::Kind::UInt: w.u64(v.number_value.u); return;
        case Number::Kind::Int: w.i64(v.number_value.i); return;
        case Number::Kind::Float:
          // As for free-form values, a non-finite float is written as null.
          if (std::isfinite(v.number_value.f)) w.f64(v.number_value.f); else w.null();
          return;
      }
      return;
    case Value::Type::String: w.string(v.string_value); return;
    case Value::Type::Array:
      w.begin_array();
      for (const Value& e : v.array_value) {
        w.element();
        write(w, e);
      }
      w.end_array();
      return;
    case Value::Type::Object:
      w.begin_object();
      // Members are written in the order the Value holds them, which is document order.
      for (const Value::Member& m : v.object_value) {
        w.key(m.first);
        write(w, m.second);
      }
      w.end_object();
      return;
  }
}

}  // namespace qelvarn::json

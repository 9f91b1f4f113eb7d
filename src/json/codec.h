#pragma once
// How each C++ type maps to JSON: one Codec per type, with a reader that
// works on every source (text, parsed value, IPC argument) and a writer.
//
// Records are described once by a field table (Record<T>: the type's
// expectation text and its fields with name, member and presence); the
// generic record reader and writer below handle the object and array forms,
// unknown, repeated and missing keys. Enumerations are described by their
// variant texts (Enum<T>).
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/text_source.h"
#include "json/tree_source.h"
#include "json/uuid.h"
#include "json/writer.h"

namespace qelvarn::json {

template <class T, class Enable = void>
struct Codec;

// ---- presence and field tables -------------------------------------------

enum class Presence : unsigned char {
  Required,         // missing key: error; array form: must be given
  Optional,         // std::optional: missing key or null: absent; array form: must be given
  OptionalDefault,  // std::optional: as Optional, and the array form may end before it
  Defaulted,        // missing key or array end: the default value; null refused
};

template <class C, class M>
struct Field {
  using Class = C;
  using Member = M;
  std::string_view name;
  M C::*member;
  Presence presence;
  bool (*omit)(const M&) = nullptr;  // writer leaves the member out when true
};

template <class C, class M>
constexpr Field<C, M> required(std::string_view name, M C::*m) { return {name, m, Presence::Required}; }
template <class C, class M>
constexpr Field<C, M> optional(std::string_view name, M C::*m) { return {name, m, Presence::Optional}; }
template <class C, class M>
constexpr Field<C, M> optional_default(std::string_view name, M C::*m) { return {name, m, Presence::OptionalDefault}; }
template <class C, class M>
constexpr Field<C, M> defaulted(std::string_view name, M C::*m, bool (*omit)(const M&) = nullptr) {
  return {name, m, Presence::Defaulted, omit};
}

// Specialise for each record: `static constexpr std::string_view expecting`
// ("struct CachedItem") and `static constexpr auto fields` (a tuple of
// Field). Declaration order of the tuple is the order of writing and of the
// array form.
template <class T>
struct Record;

template <class T>
concept IsRecord = requires { Record<T>::fields; Record<T>::expecting; };

// Specialise for each enumeration: `static constexpr std::array texts`.
template <class T>
struct Enum;

template <class T>
concept IsEnum = requires { Enum<T>::texts; };

template <class T>
std::string_view enum_text(T v) {
  return Enum<T>::texts[static_cast<std::size_t>(v)];
}

// ---- generic entry for reading and writing --------------------------------

template <class T, class S>
void read_into(S& s, T& out) {
  Codec<T>::read(s, out);
}
template <class T>
void write_value(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

// ---- scalars -----------------------------------------------------------------

template <>
struct Codec<bool> {
  template <class S>
  static void read(S& s, bool& out) {
    if (s.peek_kind() != Kind::Bool) s.invalid_type("a boolean");
    out = s.read_bool();
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

namespace detail {
template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}

template <class T, class S>
void read_int(S& s, T& out) {
  constexpr std::string_view name = int_name<T>();
  if (s.peek_kind() != Kind::Number) s.invalid_type(name);
  Number n = s.read_number();
  if (n.kind == Number::Kind::Float) s.fail("invalid type: " + describe_number(n) + ", expected " + std::string(name));
  bool fits;
  if (n.kind == Number::Kind::UInt) {
    fits = n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (fits) { out = static_cast<T>(n.u); return; }
  } else {
    fits = std::is_signed_v<T> && n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min());
    if (fits) { out = static_cast<T>(n.i); return; }
  }
  s.fail("invalid value: " + describe_number(n) + ", expected " + std::string(name));
}
}  // namespace detail

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  template <class S>
  static void read(S& s, T& out) { detail::read_int(s, out); }
  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) w.i64(v); else w.u64(v);
  }
};

template <>
struct Codec<float> {
  template <class S>
  static void read(S& s, float& out) {
    if (s.peek_kind() != Kind::Number) s.invalid_type("f32");
    Number n = s.read_number();
    switch (n.kind) {
      case Number::Kind::UInt: out = static_cast<float>(n.u); break;
      case Number::Kind::Int: out = static_cast<float>(n.i); break;
      case Number::Kind::Float: out = narrow_to_f32(n.f); break;
    }
  }
  static void write(Writer& w, float v) { w.f32(v); }
};

template <>
struct Codec<std::string> {
  template <class S>
  static void read(S& s, std::string& out) {
    if (s.peek_kind() != Kind::String) s.invalid_type("a string");
    out.assign(s.read_string());
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<Uuid> {
  template <class S>
  static void read(S& s, Uuid& out) {
    if (s.peek_kind() != Kind::String) s.invalid_type("a formatted UUID string");
    auto r = parse_uuid(s.read_string());
    if (!r) s.fail("UUID parsing failed: " + r.error().display());
    out = *r;
  }
  static void write(Writer& w, const Uuid& v) { w.uuid(v); }
};

template <>
struct Codec<nlohmann::json> {
  template <class S>
  static void read(S& s, nlohmann::json& out) { out = s.read_free(); }
  static void write(Writer& w, const nlohmann::json& v);
};

// An ordered value is written with its members in document order.
template <>
struct Codec<Value> {
  template <class S>
  static void read(S& s, Value& out) { out = s.read_value(); }
  static void write(Writer& w, const Value& v);
};

template <IsEnum T>
struct Codec<T> {
  template <class S>
  static void read(S& s, T& out) { out = static_cast<T>(s.read_enum(std::span<const std::string_view>(Enum<T>::texts))); }
  static void write(Writer& w, T v) { w.string(enum_text(v)); }
};

// ---- containers --------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  template <class S>
  static void read(S& s, std::optional<T>& out) {
    if (s.peek_kind() == Kind::Null) {
      s.read_null();
      out.reset();
      return;
    }
    out.emplace();
    read_into(s, *out);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) write_value(w, *v); else w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  template <class S>
  static void read(S& s, std::vector<T>& out) {
    if (s.peek_kind() != Kind::Array) s.invalid_type("a sequence");
    out.clear();
    s.begin_array();
    bool first = true;
    while (s.next_element(first)) read_into(s, out.emplace_back());
    s.end_array();
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) {
      w.element();
      write_value(w, e);
    }
    w.end_array();
  }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static std::string expecting() { return "an array of length " + std::to_string(N); }
  template <class S>
  static void read(S& s, std::array<T, N>& out) {
    if (s.peek_kind() != Kind::Array) s.invalid_type(expecting());
    s.begin_array();
    bool first = true;
    for (std::size_t i = 0; i < N; ++i) {
      if (!s.next_element(first))
        s.fail_short_array("invalid length " + std::to_string(i) + ", expected " + expecting());
      read_into(s, out[i]);
    }
    s.end_fixed_array(N);
  }
  static void write(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const T& e : v) {
      w.element();
      write_value(w, e);
    }
    w.end_array();
  }
};

// ---- records -------------------------------------------------------------------

namespace detail {

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
}

template <class T, std::size_t... I>
int find_field(std::string_view key, std::index_sequence<I...>) {
  int found = -1;
  ((found < 0 && std::get<I>(Record<T>::fields).name == key ? (found = static_cast<int>(I), 0) : 0), ...);
  return found;
}

template <class T, std::size_t... I>
std::string_view field_name(std::size_t idx, std::index_sequence<I...>) {
  std::string_view n;
  ((idx == I ? (n = std::get<I>(Record<T>::fields).name, 0) : 0), ...);
  return n;
}

template <class T, class S, std::size_t... I>
void read_field(std::size_t idx, S& s, T& out, std::index_sequence<I...>) {
  ((idx == I ? (read_into(s, out.*(std::get<I>(Record<T>::fields).member)), 0) : 0), ...);
}

inline std::string length_expectation(std::string_view expecting, std::size_t n) {
  return std::string(expecting) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// After the closing brace: the first required field missing fails; absent
// optional fields stay absent, defaulted ones keep their default.
template <class T, class S, std::size_t... I>
void check_missing(S& s, std::uint64_t seen, std::index_sequence<I...>) {
  auto check = [&](const auto& f, std::size_t i) {
    if (!(seen >> i & 1) && f.presence == Presence::Required)
      s.fail("missing field `" + std::string(f.name) + "`");
  };
  (check(std::get<I>(Record<T>::fields), I), ...);
}

// The array form: entries in declaration order. Returns false once the
// array has ended (remaining fields then take their defaults or fail).
template <class T, class S, std::size_t... I>
void read_array_form(S& s, T& out, std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(I);
  bool first = true;
  bool ended = false;
  auto one = [&](const auto& f, std::size_t i) {
    if (!ended && !s.next_element(first)) ended = true;
    if (!ended) {
      read_into(s, out.*(f.member));
      return;
    }
    if (f.presence == Presence::Required || f.presence == Presence::Optional)
      s.fail_short_array("invalid length " + std::to_string(i) + ", expected " +
                         length_expectation(Record<T>::expecting, n));
  };
  (one(std::get<I>(Record<T>::fields), I), ...);
  if (ended) s.end_array();
  else s.end_fixed_array(n);
}

template <class T, std::size_t... I>
void write_fields(Writer& w, const T& v, std::index_sequence<I...>) {
  auto one = [&](const auto& f) {
    const auto& m = v.*(f.member);
    if (f.omit && f.omit(m)) return;
    w.key(f.name);
    write_value(w, m);
  };
  (one(std::get<I>(Record<T>::fields)), ...);
}

}  // namespace detail

template <IsRecord T>
struct Codec<T> {
  static constexpr std::size_t N = detail::field_count<T>();
  static_assert(N <= 64, "a record has at most 64 fields");
  using Seq = std::make_index_sequence<N>;

  template <class S>
  static void read(S& s, T& out) {
    Kind k = s.peek_kind();
    if (k == Kind::Object) {
      s.begin_object();
      std::uint64_t seen = 0;
      bool first = true;
      std::string_view key;
      while (s.next_key(first, key)) {
        int idx = detail::find_field<T>(key, Seq{});
        if (idx < 0) {
          s.colon();
          s.skip_value();
          continue;
        }
        if (seen >> idx & 1) s.fail_duplicate(detail::field_name<T>(static_cast<std::size_t>(idx), Seq{}));
        seen |= std::uint64_t{1} << idx;
        s.colon();
        detail::read_field(static_cast<std::size_t>(idx), s, out, Seq{});
      }
      s.end_object();
      detail::check_missing<T>(s, seen, Seq{});
    } else if (k == Kind::Array) {
      s.begin_array();
      detail::read_array_form(s, out, Seq{});
    } else {
      s.invalid_type(Record<T>::expecting);
    }
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    detail::write_fields(w, v, Seq{});
    w.end_object();
  }
};

}  // namespace qelvarn::json

#pragma once
// The strict JSON reader and writer: public entry points.
//
// Reading, by route (all three accept and refuse the same inputs with the
// same texts, except where the routes differ: see tree_source.h):
//  - from_text<T>(text): a whole JSON text; errors end with
//    " at line {line} column {column}" (Error::display()).
//  - from_value<T>(value): a value already parsed by parse_value (the room
//    event decoder), objects in document order, repeated keys kept.
//  - read_ipc<T>(json): an IPC argument (ipc.h).
// T is a record (Record<T>), an enumeration (Enum<T>), a scalar, std::string,
// Uuid, std::optional, std::vector, std::array or nlohmann::json (a
// free-form value: objects sorted by key, the last repeated key wins).
//
// Writing: to_compact(v) (no white space) and to_pretty(v) (two-space
// indentation, for the config folder's files). Writing never fails.
//
// Readers and writers are pure functions of their input; any thread.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/codec.h"
#include "json/error.h"
#include "json/text_source.h"
#include "json/tree_source.h"
#include "json/uuid.h"
#include "json/value.h"
#include "json/writer.h"
#include "base/result.h"

namespace qelvarn::json {

template <class T>
Result<T, Error> from_text(std::string_view text) {
  try {
    TextSource s(text);
    T v{};
    read_into(s, v);
    s.finish();
    return v;
  } catch (detail::Failure& f) {
    return Err{std::move(f.error)};
  }
}

template <class T>
Result<T, Error> from_value(const Value& value) {
  try {
    TreeSource s(value, TreeSource::Mode::Parsed);
    T v{};
    read_into(s, v);
    return v;
  } catch (detail::Failure& f) {
    return Err{std::move(f.error)};
  }
}

// Parses a whole text into an ordered value; every container counts against
// the nesting budget.
Result<Value, Error> parse_value(std::string_view text);
// Parses a whole text into a free-form value.
Result<nlohmann::json, Error> parse_free(std::string_view text);

template <class T>
std::string to_compact(const T& v, std::size_t reserve = 128) {
  Writer w(Style::Compact, reserve);
  write_value(w, v);
  return w.take();
}

template <class T>
std::string to_pretty(const T& v) {
  Writer w(Style::Pretty);
  write_value(w, v);
  return w.take();
}

}  // namespace qelvarn::json

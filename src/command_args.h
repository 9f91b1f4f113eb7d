#pragma once
// Reading a command's arguments from the call's JSON object, by camelCase
// key, through the JSON reader's IPC-argument route (json::read_ipc). Every
// failure is the rejection text
//   "invalid args `{key}` for command `{cmd}`: {detail}"
// with the detail "command {cmd} missing required key {key}" for an absent
// required key, the reader's message for a value it refuses, and the
// bytes-payload text for a call whose arguments are not a JSON object.
// Keys no parameter names are ignored. Nothing here logs.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "command.h"
#include "result.h"

#if __has_include("json/ipc.h")
#include "json/ipc.h"
#define QELVARN_HAVE_READ_IPC 1
#endif

namespace qelvarn {

namespace args_detail {

inline std::string invalid(std::string_view key, std::string_view cmd, std::string_view detail) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(cmd).append("`: ").append(detail);
  return s;
}

template <class E>
std::string reader_message(const E& e) {
  if constexpr (std::is_convertible_v<E, std::string>) {
    return std::string(e);
  } else if constexpr (requires { e.message; }) {
    return std::string(e.message);
  } else {
    return e.display();
  }
}

#ifndef QELVARN_HAVE_READ_IPC
// Minimal reader for builds without the JSON module's IPC route.
inline std::string kind_of(const nlohmann::json& v) {
  if (v.is_null()) return "unit value";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number_integer()) return "integer `" + v.dump() + "`";
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_string()) return "string " + v.dump();
  if (v.is_array()) return "sequence";
  return "map";
}
template <class T>
Result<T, std::string> read_ipc(const nlohmann::json& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return Err("invalid type: " + kind_of(v) + ", expected a string");
    return v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return Err("invalid type: " + kind_of(v) + ", expected a boolean");
    return v.get<bool>();
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    if (!v.is_number_integer()) return Err("invalid type: " + kind_of(v) + ", expected u" + std::to_string(sizeof(T) * 8));
    if (v.is_number_integer() && !v.is_number_unsigned())
      return Err("invalid value: integer `" + v.dump() + "`, expected u" + std::to_string(sizeof(T) * 8));
    auto n = v.get<unsigned long long>();
    if (n > static_cast<unsigned long long>(static_cast<T>(-1)))
      return Err("invalid value: integer `" + v.dump() + "`, expected u" + std::to_string(sizeof(T) * 8));
    return static_cast<T>(n);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return v;
  } else {
    static_assert(sizeof(T) == 0, "no IPC reader for this type");
  }
}
#else
template <class T>
auto read_ipc(const nlohmann::json& v) {
  return json::read_ipc<T>(v);
}
#endif

}  // namespace args_detail

// The required argument under `key`.
template <class T>
Result<T, std::string> read_arg(const Call& call, std::string_view key) {
  if (call.bytes_payload())
    return Err(args_detail::invalid(key, call.name(),
                                    "command " + call.name() + " expected a value for key " + std::string(key) +
                                        " but the IPC call used a bytes payload"));
  const nlohmann::json* v = call.raw_arg(key);
  if (!v)
    return Err(args_detail::invalid(key, call.name(),
                                    "command " + call.name() + " missing required key " + std::string(key)));
  auto r = args_detail::read_ipc<T>(*v);
  if (!r) return Err(args_detail::invalid(key, call.name(), args_detail::reader_message(r.error())));
  return T(std::move(r).value());
}

// An optional argument: absent when the key is missing or its value is null.
template <class T>
Result<std::optional<T>, std::string> read_opt_arg(const Call& call, std::string_view key) {
  if (call.bytes_payload())
    return Err(args_detail::invalid(key, call.name(),
                                    "command " + call.name() + " expected a value for key " + std::string(key) +
                                        " but the IPC call used a bytes payload"));
  const nlohmann::json* v = call.raw_arg(key);
  if (!v || v->is_null()) return std::optional<T>();
  auto r = args_detail::read_ipc<T>(*v);
  if (!r) return Err(args_detail::invalid(key, call.name(), args_detail::reader_message(r.error())));
  return std::optional<T>(std::move(r).value());
}

}  // namespace qelvarn

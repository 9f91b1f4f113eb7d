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

#include "ipc/call.h"
#include "base/result.h"

#include "json/ipc.h"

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

template <class T>
auto read_ipc(const nlohmann::json& v) {
  return json::read_ipc<T>(v);
}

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

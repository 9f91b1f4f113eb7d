#pragma once
// Reading IPC arguments: the shell hands each argument over as an
// nlohmann::json value (objects with one value per key, keys in ascending
// byte order). Errors carry no position; surplus array entries give
// "invalid length {n}, expected fewer elements in array".
#include <nlohmann/json.hpp>

#include "json/json.h"

namespace qelvarn::json {

template <class T>
Result<T, Error> read_ipc(const nlohmann::json& arg) {
  try {
    Value value = from_free(arg);
    TreeSource s(value, TreeSource::Mode::Ipc);
    T v{};
    read_into(s, v);
    return v;
  } catch (detail::Failure& f) {
    return Err{std::move(f.error)};
  }
}

}  // namespace qelvarn::json

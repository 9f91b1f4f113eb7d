/*
 * Reads a variable with getenv and keeps empty and non-UTF-8 values as they are.
 */
#include "platform/env.h"

#include <cstdlib>

namespace qelvarn::platform {

std::optional<std::string> raw_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace qelvarn::platform

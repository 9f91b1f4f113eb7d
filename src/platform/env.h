#pragma once
// The process environment. The environment is read once,
// at start-up, by the settings loader (app/settings.h); nothing else reads it.
// Safe to call from any thread as long as nobody changes the environment at
// the same time.
#include <optional>
#include <string>
#include <string_view>

namespace qelvarn::platform {

// The variable's value exactly as set (possibly empty or not UTF-8), or
// nullopt when it is unset.
std::optional<std::string> raw_env(const char* name);

}  // namespace qelvarn::platform

#pragma once
// Reading environment variables the way the whole program does: a variable is
// "given" only when it is set, its value is valid UTF-8 and it is not empty.
// Anything else counts as unset, without a message. Values are used unchanged
// (no trimming). Safe to call from any thread as long as nobody changes the
// environment at the same time.
#include <optional>
#include <string>
#include <string_view>

namespace qelvarn::platform {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool valid_utf8(std::string_view text);

// The variable's value when it is given, otherwise nullopt.
std::optional<std::string> given_env(const char* name);

}  // namespace qelvarn::platform

#pragma once
// The application's reverse-domain identifier. The per-user configuration
// folder is named after it, and so is the per-user client folder; every place
// that needs it takes it from here so the two can never disagree.
#include <string_view>

namespace qelvarn {

inline constexpr std::string_view kAppIdentifier = "com.qelvarn.client";

}  // namespace qelvarn

#pragma once
// The scale the page is kept at (the DPI compensation's target), as the
// settings read it once at start-up.
#include <optional>
#include <string>

namespace qelvarn::dpi {

inline constexpr double DEFAULT_TARGET_SCALE = 1.55;
inline constexpr const char* TARGET_SCALE_ENV = "QELVARN_TARGET_SCALE";

// The target scale from the value of QELVARN_TARGET_SCALE (read once at
// start-up into the settings; nullopt when not given): that value when it is
// a finite decimal number above 0 (no blanks around it), otherwise
// DEFAULT_TARGET_SCALE.
double parse_target_scale(const std::optional<std::string>& given);

}  // namespace qelvarn::dpi

/*
 * Parses the target scale, falling back to the default for anything that is not a whole finite
 * decimal number above 0.
 */
#include "state/target_scale.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace qelvarn::dpi {

double parse_target_scale(const std::optional<std::string>& text) {
  if (!text) return DEFAULT_TARGET_SCALE;
  std::string_view s = *text;
  // from_chars takes no leading '+'; the grammar allows one.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // After one '+' is removed, a second sign or a blank is refused: "+1.5" gives 1.5, but "++1.5"
  // and "+ 1.5" give the default.
  if (s.empty() || s.front() == '+' || s.front() == ' ') return DEFAULT_TARGET_SCALE;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return DEFAULT_TARGET_SCALE;
  // from_chars accepts "inf", "nan" and negative numbers, so these are refused here.
  if (!std::isfinite(v) || !(v > 0)) return DEFAULT_TARGET_SCALE;
  return v;
}

}  // namespace qelvarn::dpi

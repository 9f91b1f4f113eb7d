/*
 * Computes the device-pixel rectangle, shrink factor and web view zoom that keep a window inside a
 * monitor's work area. fit_window scales the configured logical size, shrinks both sides by one
 * factor until it fits and centres the result; fit_suggested keeps a rectangle the system
 * suggested and only shrinks and clamps it when it is larger than the area. Both hand their
 * accumulated shrink to fitted_zoom, and to_pixels brings every computed size back into int range.
 */
#include "shell/window_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qelvarn {
namespace {

// Device sizes are computed in double and brought back into int range.
int to_pixels(double v) {
  // Capping at a quarter of int's maximum means lround is never given a value that int cannot
  // hold.
  constexpr double kMax = std::numeric_limits<int>::max() / 4;
  // Written as a negated comparison so that NaN, which compares false, also becomes 1 pixel, as do
  // zero, negatives and fractions below one.
  if (!(v >= 1.0)) return 1;
  return static_cast<int>(std::lround(std::min(v, kMax)));
}

}  // namespace

double fitted_zoom(double zoom, double shrink) {
  // Example: zoom 1.25 with shrink 0.8 gives 1.0; with shrink 0.3 it gives 0.375, raised to 0.5;
  // zoom 0.4 with shrink 0.3 stays 0.4, because min(zoom, 0.5) is then 0.4.
  if (!std::isfinite(shrink) || !(shrink > 0) || shrink >= 1.0) return zoom;
  double lowered = zoom * shrink;
  return std::max(lowered, std::min(zoom, MIN_FITTED_ZOOM));
}

WindowFit fit_window(const WindowRect& area, double scale, int width, int height, double zoom) {
  if (!std::isfinite(scale) || !(scale > 0)) scale = 1.0;
  double want_w = static_cast<double>(std::max(width, 1)) * scale;
  double want_h = static_cast<double>(std::max(height, 1)) * scale;

  WindowFit fit;
  fit.zoom = zoom;
  if (area.width <= 0 || area.height <= 0) {
    fit.window = WindowRect{area.x, area.y, to_pixels(want_w), to_pixels(want_h)};
    return fit;
  }
  // Example: 1280x800 at scale 1.5 wants 1920x1200; on a 1920x1040 area the shrink is min(1, 1,
  // 0.8667), giving 1664x1040 placed 128 pixels right of the area's left edge.
  fit.shrink = std::min({1.0, area.width / want_w, area.height / want_h});
  // Rounding never takes a side past the work area.
  int w = std::min(area.width, to_pixels(want_w * fit.shrink));
  int h = std::min(area.height, to_pixels(want_h * fit.shrink));
  // Halves in 64 bits: a work area far from the origin must not overflow.
  auto centred = [](int start, int extent, int size) {
    return static_cast<int>(static_cast<std::int64_t>(start) + (static_cast<std::int64_t>(extent) - size) / 2);
  };
  fit.window = WindowRect{centred(area.x, area.width, w), centred(area.y, area.height, h), w, h};
  fit.zoom = fitted_zoom(zoom, fit.shrink);
  return fit;
}

WindowFit fit_suggested(const WindowRect& area, const WindowRect& suggested, double shrink, double zoom) {
  if (!std::isfinite(shrink) || !(shrink > 0) || shrink > 1.0) shrink = 1.0;
  WindowFit fit;
  fit.window = WindowRect{suggested.x, suggested.y, std::max(suggested.width, 1), std::max(suggested.height, 1)};
  fit.shrink = shrink;
  fit.zoom = fitted_zoom(zoom, shrink);
  if (area.width <= 0 || area.height <= 0) return fit;
  double factor = std::min({1.0, static_cast<double>(area.width) / fit.window.width,
                            static_cast<double>(area.height) / fit.window.height});
  // A suggestion that already fits keeps its position, even where it reaches past the area, and
  // the shrink passed in is carried on unchanged.
  if (factor >= 1.0) return fit;
  int w = std::min(area.width, to_pixels(fit.window.width * factor));
  int h = std::min(area.height, to_pixels(fit.window.height * factor));
  // In 64 bits: a work area far from the origin must not overflow.
  auto inside = [](int at, int start, int extent, int size) {
    // last is the furthest start that keeps the shrunk side inside, so clamping moves the
    // suggested corner only as far as needed.
    std::int64_t last = static_cast<std::int64_t>(start) + extent - size;
    return static_cast<int>(std::clamp<std::int64_t>(at, start, last));
  };
  fit.window = WindowRect{inside(suggested.x, area.x, area.width, w), inside(suggested.y, area.y, area.height, h), w, h};
  fit.shrink = shrink * factor;
  fit.zoom = fitted_zoom(zoom, fit.shrink);
  return fit;
}

}  // namespace qelvarn

#pragma once
// Keeps the page at one effective scale whatever the display's scale: the web
// view's zoom is set to target / OS scale, within [MIN_ZOOM, MAX_ZOOM].
// Everything here runs on the main thread and never fails outward: problems
// are logged and the web view keeps the zoom it had.
#include <optional>
#include <string>

#include "shell/shell.h"
#include "state/target_scale.h"

namespace qelvarn::dpi {

inline constexpr double MIN_ZOOM = 0.5;
inline constexpr double MAX_ZOOM = 3.0;
// target / os_scale clamped to [MIN_ZOOM, MAX_ZOOM]; 1.0 when os_scale is not
// a finite number above 0.
double compute_zoom(double target, double os_scale);

// The start-up step for `window`: its current monitor's scale decides.
void apply_dpi_compensation(WebviewWindow& window, double target);
// Sets the zoom for `window` from `monitor` and logs the outcome.
void apply_zoom(WebviewWindow& window, const Monitor& monitor, double target);
// The scale-change branch of the window-event handler.
void on_scale_factor_changed(Shell& shell, std::string_view window_label, double scale_factor, double target);

}  // namespace qelvarn::dpi

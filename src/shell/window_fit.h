#pragma once
// Where the window opens and at what size, so that it fits the screen it
// opens on. Pure arithmetic, shared by the desktop shells.
//
// The window is configured in logical pixels (96 dpi); on a monitor scaled by
// `scale` it covers width x scale by height x scale device pixels. When that
// does not fit the monitor's work area (the screen less task bars and docks),
// both sides are shrunk by the same factor until it does, and the web view's
// zoom is lowered by that factor too: the page then lays out exactly as in
// the unshrunk window (the same CSS viewport), only drawn smaller. The window
// is never enlarged, and it is centred on the work area.
//
// The zoom is lowered no further than MIN_FITTED_ZOOM, the lower bound of
// the DPI compensation (dpi::MIN_ZOOM): below that the text would become too
// small to read, so on a work area that small the page is given a smaller
// viewport instead (it scrolls) while the window still stays inside the work
// area. A zoom that is already below that bound is never raised.
#include <cstdint>

namespace qelvarn {

// A rectangle in device pixels; x and y may be negative (a monitor left of or
// above the primary one).
struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowRect&) const = default;
};

inline constexpr double MIN_FITTED_ZOOM = 0.5;

struct WindowFit {
  WindowRect window;    // device pixels, inside the work area
  double shrink = 1.0;  // (0, 1]: the factor both sides and the zoom were multiplied by
  double zoom = 1.0;    // the zoom to give the web view
};

// `work_area`: the monitor's work area in device pixels. `scale`: the
// monitor's scale factor (1.0 at 96 dpi; a value that is not a finite number
// above 0 counts as 1.0). `width` x `height`: the configured window size in
// logical pixels (at least 1 each is used). `zoom`: the zoom that the DPI
// compensation chose for this monitor.
// An empty work area (a side of 0 or less) leaves nothing to fit to: the
// window keeps its scaled size at the work area's corner, unshrunk.
WindowFit fit_window(const WindowRect& work_area, double scale, int width, int height, double zoom);

// The zoom to give the web view when the compensation asks for `zoom` in a
// window shrunk by `shrink` (as returned by fit_window).
double fitted_zoom(double zoom, double shrink);

// Where the window goes when the system moves it to a monitor of another
// scale and suggests `suggested` for it (the window's rectangle at the new
// scale, where the pointer takes it). The suggestion is taken as it is, also
// where it reaches past `work_area` (a window dragged halfway onto the other
// monitor stays halfway). Only a suggestion larger than the work area is
// shrunk, both sides by the same factor until it fits; it then keeps the
// suggested top-left corner, moved no further than needed to lie inside the
// work area (the page's drag strip, at the top, stays as near the pointer as
// it can). `shrink`: how much the window was shrunk so far (a value that is
// not a finite number in (0, 1] counts as 1.0); the result's shrink is that
// times the new factor, and its zoom `zoom` lowered by it (fitted_zoom). An
// empty work area leaves the suggestion as it is.
WindowFit fit_suggested(const WindowRect& work_area, const WindowRect& suggested, double shrink, double zoom);

}  // namespace qelvarn

/*
 * Sets the web view's zoom so the page keeps one effective scale. This happens at start-up from
 * the window's current monitor, and again whenever the window reports a scale change. Every
 * outcome is logged with its numbers, and a failed set leaves the zoom as it was.
 */
#include "app/dpi.h"

#include <charconv>
#include <cmath>
#include <string>

#include "log/log.h"

namespace qelvarn::dpi {
namespace {

constexpr std::string_view kStartupTarget = "qelvarn_lib::dpi";
constexpr std::string_view kEventTarget = "qelvarn_lib";

std::string num(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // Floating-point fields read as floats: 1 is written 1.0.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

double compute_zoom(double target, double os_scale) {
  // NaN, infinities, zero and negatives all fail this test and give 1.0. For example, target 1.0
  // at OS scale 2.0 gives 0.5, and at OS scale 0.25 it gives 4.0, which is clamped to 3.0.
  if (!std::isfinite(os_scale) || !(os_scale > 0)) return 1.0;
  double r = target / os_scale;
  r = std::max(MIN_ZOOM, r);
  return std::min(MAX_ZOOM, r);
}

void apply_dpi_compensation(WebviewWindow& window, double target) {
  auto monitor = window.current_monitor();
  // current_monitor can fail outright or succeed with no monitor, and both cases skip the zoom
  // with a warning.
  if (!monitor) {
    log::warn(kStartupTarget, "current_monitor failed; DPI compensation skipped", {{"error", monitor.error()}});
    return;
  }
  if (!monitor.value()) {
    log::warn(kStartupTarget, "no current monitor; DPI compensation skipped (webview at OS scale)");
    return;
  }
  apply_zoom(window, *monitor.value(), target);
}

void apply_zoom(WebviewWindow& window, const Monitor& monitor, double target) {
  double os_scale = monitor.scale_factor;
  double zoom = compute_zoom(target, os_scale);
  auto r = window.set_zoom(zoom);
  if (r) {
    log::info(kStartupTarget, "DPI compensation applied",
              {{"os_scale", num(os_scale)}, {"target", num(target)}, {"zoom", num(zoom)}});
  } else {
    log::warn(kStartupTarget, "set_zoom failed; webview will render at OS scale",
              {{"error", r.error()}, {"os_scale", num(os_scale)}, {"target", num(target)}, {"zoom", num(zoom)}});
  }
}

void on_scale_factor_changed(Shell& shell, std::string_view window_label, double scale_factor, double target) {
  double zoom = compute_zoom(target, scale_factor);
  WebviewWindow* window = shell.webview_window(window_label);
  // An unknown window label returns without a log line.
  if (!window) return;
  auto r = window->set_zoom(zoom);
  if (r) {
    log::info(kEventTarget, "DPI compensation re-applied after scale change",
              {{"scale_factor", num(scale_factor)}, {"zoom", num(zoom)}});
  } else {
    log::warn(kEventTarget, "set_zoom on scale change failed",
              {{"error", r.error()}, {"scale_factor", num(scale_factor)}, {"zoom", num(zoom)}});
  }
}

}  // namespace qelvarn::dpi

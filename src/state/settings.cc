/*
 * Turns an environment lookup into one Settings record, checking each variable by its own rule.
 * The helpers given, non_empty and given_path decide whether a value is missing or usable;
 * load_settings applies them field by field on top of the defaults from the constructor, and
 * load_settings_from_environment feeds it the process environment. Because the lookup is a
 * function, the same rules can run on any set of names and values.
 */
#include "state/settings.h"

#include <charconv>

#include "state/target_scale.h"
#include "game/client_download.h"
#include "orchestrator/tooltips.h"
#include "base/utf8.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "updater/updater.h"
#include "platform/path_bytes.h"

namespace qelvarn {
namespace {

// Set, valid UTF-8 and not empty.
std::optional<std::string> given(const EnvLookup& lookup, const char* name) {
  auto v = lookup(name);
  // An empty value or one that is not valid UTF-8 counts as not given, so the caller keeps its
  // default.
  if (!v || v->empty() || !valid_utf8(*v)) return std::nullopt;
  return v;
}

// Set and not empty (no UTF-8 check: the value goes out as bytes).
std::optional<std::string> non_empty(const EnvLookup& lookup, const char* name) {
  auto v = lookup(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// A folder may be written with Windows' long-path prefix; it is kept
// without it (the platform layer adds it where a path needs it).
std::optional<std::filesystem::path> given_path(const EnvLookup& lookup, const char* name) {
  if (auto v = given(lookup, name)) return platform::without_long_path_prefix(platform::path_from_utf8(*v));
  return std::nullopt;
}

}  // namespace

// The three strings get their built-in defaults here; the other fields take the initialisers in
// the header.
Settings::Settings()
    : target_scale(dpi::DEFAULT_TARGET_SCALE),
      client_url_wotlk(DEFAULT_CLIENT_URL_WOTLK),
      client_url_tbc(DEFAULT_CLIENT_URL_TBC),
      tooltip_base_url(TOOLTIP_BASE_URL) {}

Settings load_settings(const EnvLookup& lookup) {
  Settings s;
  s.log_filter = log::choose_filter(lookup(log::LOG_FILTER_ENV));
  s.log_colour = log::colour_for(lookup("NO_COLOR"));
  s.target_scale = dpi::parse_target_scale(given(lookup, dpi::TARGET_SCALE_ENV));
  s.orchestrator_url = given(lookup, "QELVARN_ORCHESTRATOR_URL");
  // A test folder wins over the system's, while an empty or invalid test value falls back to the
  // system folder.
  if (auto test_roaming = given_path(lookup, "QELVARN_TEST_ROAMING_DIR"))
    s.roaming_app_data = std::move(test_roaming);
  else
    s.roaming_app_data = platform::roaming_app_data(lookup("XDG_CONFIG_HOME"), lookup("HOME"));
  if (auto test_local = given_path(lookup, "QELVARN_TEST_LOCAL_DIR"))
    s.local_app_data = std::move(test_local);
  else
    s.local_app_data = platform::local_app_data();
  s.client_cache_root = given_path(lookup, "QELVARN_CLIENT_CACHE_ROOT");
  s.client_roots.wotlk_root = given_path(lookup, "QELVARN_CLIENT_ROOT");
  s.client_roots.tbc_root = given_path(lookup, "QELVARN_TBC_ROOT");
  // Set is enough here: an empty value names the current folder, taken
  // (absolute) once now.
  if (auto v = lookup("QELVARN_VANILLA_ROOT"); v && valid_utf8(*v)) {
    s.client_roots.vanilla_root = platform::without_long_path_prefix(platform::path_from_utf8(*v));
    // An empty value is replaced by the current folder read now, so a later change of working
    // folder does not move it; "." is used only when that read fails.
    if (v->empty()) {
      std::error_code ec;
      auto here = std::filesystem::current_path(ec);
      s.client_roots.vanilla_root = ec ? std::filesystem::path(".") : here;
    }
  }
  if (auto v = given(lookup, kClientUrlWotlkEnv)) s.client_url_wotlk = *v;
  if (auto v = given(lookup, kClientUrlTbcEnv)) s.client_url_tbc = *v;
  // The tooltip base and the update endpoint and key use non_empty, so they may hold bytes that
  // are not UTF-8.
  if (auto v = non_empty(lookup, TOOLTIP_BASE_URL_ENV)) s.tooltip_base_url = *v;
  s.update_endpoint = non_empty(lookup, updater::UPDATE_ENDPOINT_ENV);
  s.update_pubkey = non_empty(lookup, updater::UPDATE_PUBKEY_ENV);
  s.launcher_prefix = given(lookup, "QELVARN_LAUNCHER_PREFIX");
  if (auto v = given(lookup, "QELVARN_TEST_BACKOFF_MS")) {
    long long ms = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), ms);
    // The whole value must be a number above 0: "250" gives 250 ms, while "250ms", "0" or "-5"
    // leave the one-second default.
    if (ec == std::errc() && end == v->data() + v->size() && ms > 0) s.room_backoff_unit = std::chrono::milliseconds(ms);
  }
  // Only the exact value "1" turns these on; "true" or "01" leave them off.
  s.bench_per_event_evaluation = lookup("QELVARN_BENCH_PER_EVENT_EVALUATION") == std::optional<std::string>("1");
  s.test_no_message_box = lookup("QELVARN_TEST_NO_MESSAGE_BOX") == std::optional<std::string>("1");
  return s;
}

Settings load_settings_from_environment() {
  return load_settings([](const char* name) { return platform::raw_env(name); });
}

}  // namespace qelvarn

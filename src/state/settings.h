#pragma once
// The program's settings: every environment variable it honours, read and
// checked once at start-up into one record. run() loads it before anything
// else, hands it to what starts before the application state (the log
// output, the updater, the shells' folders) and AppState keeps it for the
// whole run. Nothing else reads the environment.
//
// A value counts as "given" when it is set, valid UTF-8 and not empty; values
// are used unchanged (no trimming). Exceptions are noted per field.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "game/client_folders.h"
#include "log/log.h"

namespace qelvarn {

struct Settings {
  // QELVARN_LOG when set, valid UTF-8 and a valid filter; otherwise
  // DEFAULT_LOG_FILTER.
  log::Filter log_filter = log::choose_filter(std::nullopt);
  // False when NO_COLOR is set to a non-empty value.
  bool log_colour = true;
  // QELVARN_TARGET_SCALE when it is a finite decimal number above 0 (no blanks
  // around it), otherwise dpi::DEFAULT_TARGET_SCALE.
  double target_scale = 1.55;
  // QELVARN_ORCHESTRATOR_URL (given): replaces config.json's address for the run.
  std::optional<std::string> orchestrator_url;
  // Roaming application data: $XDG_CONFIG_HOME when absolute, otherwise
  // $HOME (when absolute, else the user database's home) joined with
  // ".config"; none when no home is known. On Windows the known folder
  // RoamingAppData. QELVARN_TEST_ROAMING_DIR (given): tests only; replaces
  // that folder on every system, so that each program a test starts has a
  // configuration folder of its own (the Windows program under Wine too).
  std::optional<std::filesystem::path> roaming_app_data;
  // Local (machine-bound) application data, for what must not roam (the
  // Windows web view's profile): on Windows the known folder LocalAppData,
  // elsewhere none. QELVARN_TEST_LOCAL_DIR (given): tests only; replaces it.
  std::optional<std::filesystem::path> local_app_data;
  // QELVARN_CLIENT_CACHE_ROOT (given): the per-user client folder.
  std::optional<std::filesystem::path> client_cache_root;
  // QELVARN_CLIENT_ROOT, QELVARN_TBC_ROOT (given) and QELVARN_VANILLA_ROOT
  // (set and valid UTF-8; empty means the current folder, made absolute when
  // the settings are read).
  ClientRootSettings client_roots;
  // QELVARN_CLIENT_URL_WOTLK, QELVARN_CLIENT_URL_TBC (given), otherwise the
  // built-in download sources.
  std::string client_url_wotlk;
  std::string client_url_tbc;
  // QELVARN_TOOLTIP_BASE_URL when set and not empty, otherwise TOOLTIP_BASE_URL.
  std::string tooltip_base_url;
  // QELVARN_UPDATE_ENDPOINT, QELVARN_UPDATE_PUBKEY when set and not empty:
  // replace the generated configuration's endpoint and key.
  std::optional<std::string> update_endpoint;
  std::optional<std::string> update_pubkey;
  // QELVARN_LAUNCHER_PREFIX (given): the program that runs Wow.exe.
  std::optional<std::string> launcher_prefix;
  // QELVARN_TEST_BACKOFF_MS (a whole number of milliseconds above 0): the unit
  // of the room event stream's back-off waits, shortened by tests; otherwise
  // one second.
  std::chrono::milliseconds room_backoff_unit{1000};
  // QELVARN_BENCH_PER_EVENT_EVALUATION set to "1": benchmarks only; the
  // window hands every script to the page in an evaluation of its own, with
  // no batching and no queue budget (the reference path of the event
  // benchmark).
  bool bench_per_event_evaluation = false;
  // QELVARN_TEST_NO_MESSAGE_BOX set to "1": tests only; the Windows window
  // writes the message it would show in a message box (no WebView2 runtime)
  // to standard error instead, so a test can read it without a desktop.
  bool test_no_message_box = false;

  // Every field at its default, as with an empty environment (and no home).
  Settings();
};

// The raw value of one environment variable, nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The settings from `lookup`, each checked as described above.
Settings load_settings(const EnvLookup& lookup);
// The settings from the process environment (start-up only).
Settings load_settings_from_environment();

}  // namespace qelvarn

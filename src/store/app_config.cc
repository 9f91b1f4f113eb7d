/*
 * Loads and saves the persistent settings record behind config.json. load_config picks its result
 * in this order: an explicit address from the caller, then the stored file, then the built-in
 * default. A stored record at version 0 is replaced by the default and written back through
 * save_config. save_config holds a process-wide mutex while it creates the folder and replaces the
 * file.
 */
#include "store/app_config.h"

#include <mutex>

#include "json/json.h"
#include "log/log.h"
#include "platform/files.h"

namespace qelvarn {
namespace {

constexpr std::string_view kAppConfigLog = "qelvarn_lib::app_config";

// One save at a time in this process, so the last save asked for is the one
// that stays.
std::mutex& config_save_lock() {
  // A function-local static is built once, even under concurrent first calls, and all callers
  // share it.
  static std::mutex mu;
  return mu;
}

// The text and debug form are carried over unchanged, so save_config's errors carry no added
// prefix.
OtherError wrap(const IoError& e) { return OtherError{e.display(), e.debug()}; }

}  // namespace

AppConfig default_app_config() {
  return AppConfig{CURRENT_CONFIG_VERSION, std::string(DEFAULT_ORCHESTRATOR_URL)};
}

AppConfig load_config(const std::filesystem::path& config_dir, const std::optional<std::string>& orchestrator_url) {
  // The given address is paired with the current version, and the file is neither read nor
  // written.
  if (orchestrator_url) return AppConfig{CURRENT_CONFIG_VERSION, *orchestrator_url};

  auto text = platform::read_small_text_file(config_dir / "config.json");
  // Every read failure, a missing file included, quietly gives the default.
  if (!text) return default_app_config();

  auto parsed = json::from_text<AppConfig>(*text);
  if (!parsed) {
    log::warn(kAppConfigLog, "config.json parse error, using default: " + parsed.error().display());
    return default_app_config();
  }
  AppConfig config = std::move(parsed).value();
  // Only 0 (the key absent, or written as 0) triggers migration; every other version is returned
  // as stored.
  if (config.config_version != 0) return config;

  log::info(kAppConfigLog, "migrating config.json v" + std::to_string(config.config_version) + " \u2192 v" +
                         std::to_string(CURRENT_CONFIG_VERSION) + ": resetting orchestrator_url to default");
  AppConfig migrated = default_app_config();
  // A failed save is only logged and the migrated record is still returned, so the next load
  // migrates again.
  if (auto saved = save_config(config_dir, migrated); !saved)
    log::warn(kAppConfigLog, "failed to persist migrated config.json: " + saved.error().display());
  return migrated;
}

Status<OtherError> save_config(const std::filesystem::path& config_dir, const AppConfig& config) {
  std::lock_guard lock(config_save_lock());
  // The folder also holds session.json, hence owner-only when created here.
  if (auto made = platform::create_dirs(config_dir, platform::kOwnerOnlyFolder); !made) return Err(wrap(made.error()));
  const std::string text = json::to_pretty(config);
  if (auto written = platform::write_file_replacing(config_dir / "config.json", text, platform::kDefaultFile); !written)
    return Err(wrap(written.error()));
  return Unit{};
}

}  // namespace qelvarn

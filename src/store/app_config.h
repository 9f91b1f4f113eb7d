#pragma once
// config.json: the one user setting that outlives the process, the
// orchestrator's base address. load_config never fails (every failure ends
// in the default record); the setting QELVARN_ORCHESTRATOR_URL, when given,
// overrides the file for the whole run without touching it.
//
// The file lies directly in the per-user config folder and is written in a
// fixed four-line layout:
//   {
//     "config_version": 1,
//     "orchestrator_url": "https://..."
//   }                                       <- no line end after the brace
// Writes go through a temporary file and a rename, so a failed write never
// leaves the file truncated. Log target: qelvarn_lib::app_config.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/codec.h"
#include "base/result.h"

namespace qelvarn {

inline constexpr std::uint32_t CURRENT_CONFIG_VERSION = 1;
// The built-in orchestrator address: scheme and host only, no trailing "/".
inline constexpr std::string_view DEFAULT_ORCHESTRATOR_URL = "https://orch.qelvarn.cloud";

struct AppConfig {
  std::uint32_t config_version = 0;  // 0 when the key is absent: migrated on load
  std::string orchestrator_url;

  bool operator==(const AppConfig&) const = default;
};

// Version CURRENT_CONFIG_VERSION with DEFAULT_ORCHESTRATOR_URL.
AppConfig default_app_config();

// Loads `config_dir`/config.json (see the file comment). With
// `orchestrator_url` (the setting, already checked) the file is neither read
// nor written. Only a stored version 0 causes a write: the address is reset
// to the default and the migrated record is saved.
AppConfig load_config(const std::filesystem::path& config_dir,
                      const std::optional<std::string>& orchestrator_url = std::nullopt);

// Creates `config_dir` (owner-only, with its missing parents) and replaces
// config.json with `config`. The error's text is the underlying failure's
// own text, with nothing prefixed.
Status<OtherError> save_config(const std::filesystem::path& config_dir, const AppConfig& config);

}  // namespace qelvarn

namespace qelvarn::json {

template <>
struct Record<AppConfig> {
  using T = AppConfig;
  static constexpr std::string_view expecting = "struct AppConfig";
  static constexpr auto fields =
      std::make_tuple(defaulted("config_version", &T::config_version), required("orchestrator_url", &T::orchestrator_url));
};

}  // namespace qelvarn::json

#pragma once
// Where the program's folders are on this system.
//
// Roaming application data is $XDG_CONFIG_HOME when it names an absolute
// folder, otherwise the user's home joined with ".config". The per-user
// configuration folder is that folder joined with the application identifier.
// Nothing here creates a folder. Safe to call from any thread.
#include <filesystem>
#include <optional>

namespace qelvarn::platform {

// The roaming application-data folder, or nullopt when no home folder is known.
std::optional<std::filesystem::path> roaming_app_data();

// The per-user configuration folder (roaming application data joined with the
// application identifier), or nullopt when roaming application data is unknown.
std::optional<std::filesystem::path> app_config_dir();

// The absolute path of the running executable, or nullopt when it cannot be read.
std::optional<std::filesystem::path> current_exe();

}  // namespace qelvarn::platform

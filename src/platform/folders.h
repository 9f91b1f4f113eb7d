#pragma once
// Where the program's folders are on this system.
//
// Roaming application data is, on Linux, $XDG_CONFIG_HOME when it names an
// absolute folder, otherwise the user's home joined with ".config"; on
// Windows the known folder RoamingAppData, or "." when the system does not
// name one. The per-user
// configuration folder is that folder joined with the application identifier.
// The variables' values are handed in (the settings read them once at
// start-up). Nothing here creates a folder. Safe to call from any thread.
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace qelvarn::platform {

// The roaming application-data folder. On Linux from the values of
// XDG_CONFIG_HOME and HOME (nullopt when unset): a relative or empty value is
// ignored; without a usable HOME the user database names the home folder;
// nullopt when no home folder is known. Windows ignores both values.
std::optional<std::filesystem::path> roaming_app_data(const std::optional<std::string>& xdg_config_home,
                                                      const std::optional<std::string>& home);

// The local (not roaming) application-data folder: on Windows the known
// folder LocalAppData; nullopt where the system names none (Linux) or the
// lookup fails.
std::optional<std::filesystem::path> local_app_data();

// The file of the running program, resolved through the OS (on Linux with
// symbolic links followed). Resolve it before the file is replaced: afterwards the OS may
// report the old, deleted file.
Result<std::filesystem::path, IoError> current_program_file();

// The same as an optional: nullopt when it cannot be read.
std::optional<std::filesystem::path> current_exe();

}  // namespace qelvarn::platform

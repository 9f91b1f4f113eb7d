#pragma once
// The form of the headless program under test. The integration tests drive
// either this tree's own program or the Windows program under Wine (built
// with QELVARN_HEADLESS_WINDOWS): that one takes and gives paths in Windows
// form (Linux /a/b is Z:\a\b), ignores XDG_CONFIG_HOME (its configuration
// folder comes from QELVARN_TEST_ROAMING_DIR) and starts Wow.exe itself.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace qelvarn::testing {

#ifdef QELVARN_HEADLESS_WINDOWS
inline constexpr bool kWindowsProgram = true;
#else
inline constexpr bool kWindowsProgram = false;
#endif

// `p` as the program under test writes it (absolute paths only change).
inline std::string program_path(const std::filesystem::path& p) {
  std::string text = p.string();
  if (!kWindowsProgram || !p.is_absolute()) return text;
  std::replace(text.begin(), text.end(), '/', '\\');
  return "Z:" + text;
}

// The program file itself (wine_headless.sh stands in front of the Windows one).
inline std::filesystem::path program_file() {
#ifdef QELVARN_WINDOWS_TREE_DIR
  return std::filesystem::path(QELVARN_WINDOWS_TREE_DIR) / "src" / "programs" / "qelvarn-headless.exe";
#elif defined(QELVARN_HEADLESS_BIN)
  return QELVARN_HEADLESS_BIN;
#else
  return {};
#endif
}

// The environment changes a test asks for, in the program's form: absolute
// client folders in its path form, and on Windows an absolute
// XDG_CONFIG_HOME also named as QELVARN_TEST_ROAMING_DIR (the Windows
// program's configuration folder is then the same folder as on Linux),
// plus the Windows tree that wine_headless.sh runs the program from.
using EnvChange = std::pair<std::string, std::optional<std::string>>;
inline std::vector<EnvChange> program_env(std::vector<EnvChange> env) {
  if (!kWindowsProgram) return env;
  std::vector<EnvChange> out;
  for (auto& [k, v] : env) {
    const bool path_setting = k == "QELVARN_CLIENT_CACHE_ROOT" || k == "QELVARN_CLIENT_ROOT" ||
                              k == "QELVARN_TBC_ROOT" || k == "QELVARN_VANILLA_ROOT";
    if (v && (path_setting || k == "XDG_CONFIG_HOME") && !v->empty() && v->front() == '/') {
      if (k == "XDG_CONFIG_HOME") out.emplace_back("QELVARN_TEST_ROAMING_DIR", program_path(*v));
      else v = program_path(*v);
    }
    out.emplace_back(std::move(k), std::move(v));
  }
#ifdef QELVARN_WINDOWS_TREE_DIR
  out.emplace_back("QELVARN_WINDOWS_TREE", QELVARN_WINDOWS_TREE_DIR);
#endif
  return out;
}

// Puts a game into the client folder `client`: on Windows the stand-in game
// itself as Wow.exe, which the program starts; elsewhere a placeholder
// Wow.exe that the program starts through the launcher prefix
// game_launcher_prefix() names.
#ifdef QELVARN_STANDIN_GAME
inline void install_standin_game(const std::filesystem::path& client) {
  std::filesystem::create_directories(client);
  if (kWindowsProgram)
    std::filesystem::copy_file(QELVARN_STANDIN_GAME, client / "Wow.exe",
                               std::filesystem::copy_options::overwrite_existing);
  else
    write_file(client / "Wow.exe", "MZ");
}
inline std::optional<std::string> game_launcher_prefix() {
  if (kWindowsProgram) return std::nullopt;
  return std::string(QELVARN_STANDIN_GAME);
}
#endif

}  // namespace qelvarn::testing

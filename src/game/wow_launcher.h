#pragma once
// Launching the game client for a room.
//
// launch_wow picks the client folder of the room's expansion, checks that a
// client is there, swaps in the preset's WTF snapshot (a failure there is only
// logged), points realmlist.wtf at the room's login server, sets the account
// in WTF/Config.wtf and starts Wow.exe through the ProcessSpawner. Success
// means the game process exists; the game is never waited for.
//
// Launches run one at a time (a second one waits for the first to finish),
// so two rotations or patches never work on the same folders at once. A
// launch with a preset while a game that the spawner started from the same
// client folder still runs is refused ("Wow.exe still running from {root}:
// close it before launching again") before any file is touched: that game
// would save its settings over the swapped-in folder when it exits. The
// file work runs on the blocking pool. Log target: qelvarn_lib::wow_launcher.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/client_folders.h"
#include "base/error.h"
#include "model/expansion.h"
#include "model/uuid.h"
#include "game/process_spawner.h"
#include "runtime/runtime.h"

namespace qelvarn {

// The inputs of one launch; the client folders and the spawner come with the
// call (the commands take them from the application state).
struct LaunchRequest {
  model::Expansion expansion = model::Expansion::Wotlk;
  std::string auth_host;
  std::uint16_t auth_port = 0;
  std::string account_name;
  std::optional<model::Uuid> preset_id;
};

// The client folder of an expansion, from the folders fixed at start-up:
//   vanilla  vanilla_root (the setting QELVARN_VANILLA_ROOT as set; empty
//            means the current folder); absent: Api "QELVARN_VANILLA_ROOT
//            not set (Phase F)"
//   tbc      tbc_root (QELVARN_TBC_ROOT) when given, else {user_client_root}/tbc
//   wotlk    wotlk_root
AppResult<std::filesystem::path> client_root_for(const ClientRoots& roots, model::Expansion expansion);

// Writes "set realmlist {host}:{port}\n" to {root}/realmlist.wtf (vanilla,
// tbc) or to realmlist.wtf in every locale folder of {root}/Data (wotlk, at
// least one required). Returns the paths written, in order. A host holding
// CR, LF or NUL is refused before anything is written.
AppResult<std::vector<std::filesystem::path>> patch_realmlist(const std::filesystem::path& root,
                                                              model::Expansion expansion, std::string_view host,
                                                              std::uint16_t port);
AppResult<std::vector<std::filesystem::path>> write_root_realmlist(const std::filesystem::path& root,
                                                                   std::string_view host, std::uint16_t port);

// Sets `SET accountName "{account}"` in {root}/WTF/Config.wtf, replacing every
// such line (or appending one) and keeping the other lines. Every line then
// ends as the file's first line did (CRLF or LF; LF for a new file), and the
// file keeps its permission bits. A link at its name that leads nowhere fails
// with the read's error. An empty account, or one holding CR, LF or NUL, is
// refused before any file or folder is touched.
AppResult<std::filesystem::path> patch_config_wtf(const std::filesystem::path& root, std::string_view account);

// True for a name of exactly two ASCII lower-case then two upper-case letters
// ("enUS", "frFR").
bool is_locale_folder_name(std::string_view name);

// The launch. `spawner` must outlive the returned task.
rt::Task<AppStatus> launch_wow_with(ClientRoots roots, ProcessSpawner& spawner, LaunchRequest request);

// Runs `job` on the blocking pool between launches: it waits for a running
// launch to finish, and no launch starts before the job is done. For file
// work on the folders a launch rotates (the WTF snapshots). `job` must not
// throw.
rt::Task<void> run_between_launches(std::function<void()> job);

}  // namespace qelvarn

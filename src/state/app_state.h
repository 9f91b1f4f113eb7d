#pragma once
// AppState: the one application state, built once by AppState::bootstrap in
// the setup hook and shared by every command and task through a shared
// pointer until the process ends.
//
// The settings and the six fields above `api` are written by bootstrap only
// and read without a lock. `current_player` and `current_room` are held only to copy a value in
// or out, never across a request or an await; where both are needed the room
// is copied first and released before the player is taken.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "game/client_folders.h"
#include "state/settings.h"
#include "base/guarded.h"
#include "model/account.h"
#include "model/room.h"
#include "game/process_spawner.h"
#include "orchestrator/tooltips.h"
#include "orchestrator/room_events.h"
#include "runtime/async_lock.h"

namespace qelvarn {

class ApiClient;

struct AppState {
  // Read once from the environment at start-up.
  Settings settings;
  ClientRoots client_roots;
  std::unique_ptr<ProcessSpawner> spawner;
  std::filesystem::path config_dir;
  std::filesystem::path session_path;
  std::filesystem::path client_cache_root;
  std::filesystem::path user_client_root;
  std::shared_ptr<ApiClient> api;
  Guarded<std::optional<model::PlayerProfile>> current_player;
  Guarded<std::optional<model::RoomStatus>> current_room;
  // Tooltip HTML by kind, id and expansion; grows for the whole run.
  TooltipCache tooltip_cache;
  // The event stream of the held room: creating, joining or leaving a room
  // ends the task of the room held before.
  RoomEventSlot room_events;
  // Held across each change of the held room and its stream (create, join,
  // leave), so that the two always agree whatever the order of the calls.
  rt::AsyncLock room_change;

  // The id of the room held now, if any.
  std::optional<model::Uuid> held_room_id();

  // Loads config.json (which may migrate it; the orchestrator address setting
  // replaces it), resolves the client folders from the settings, builds the
  // orchestrator client with the configured address and no token. Creates no
  // folder and makes no request. A failure to build the HTTP client ends
  // start-up (exit status 101).
  // With `game_input_null` the game is started with an empty standard input
  // (the headless program's own is its command channel).
  static std::shared_ptr<AppState> bootstrap(std::filesystem::path config_dir, std::filesystem::path client_cache_root,
                                             Settings settings, bool game_input_null = false);
};

}  // namespace qelvarn

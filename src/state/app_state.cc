/*
 * Reads the held room's id under its guard and builds the application state once at start-up.
 * bootstrap loads the configuration, resolves the per-user client folder from the settings and the
 * app identifier, then builds the orchestrator client, the client roots and the process spawner
 * before moving the paths and settings into the state.
 */
#include "state/app_state.h"

#include "state/app_identity.h"
#include "platform/own_process.h"
#include "orchestrator/api_client.h"
#include "store/app_config.h"
#include "platform/process.h"

namespace qelvarn {

std::optional<model::Uuid> AppState::held_room_id() {
  // Only the id is copied out of the guarded room, so nothing is held once the call returns.
  return current_room.with([](const std::optional<model::RoomStatus>& room) -> std::optional<model::Uuid> {
    if (!room) return std::nullopt;
    return room->id;
  });
}

std::shared_ptr<AppState> AppState::bootstrap(std::filesystem::path config_dir,
                                              std::filesystem::path client_cache_root, Settings settings,
                                              bool game_input_null) {
  auto state = std::make_shared<AppState>();
  AppConfig config = load_config(config_dir, settings.orchestrator_url);
  std::filesystem::path user_client_root =
      resolve_user_client_root(settings.client_cache_root, settings.roaming_app_data, kAppIdentifier);
  state->session_path = config_dir / "session.json";
  auto api = ApiClient::create(config.orchestrator_url);
  // This ends start-up, so every state bootstrap returns has an API client.
  if (!api) fatal("failed to build HTTP client: " + api.error().display());
  state->api = std::move(api).value();
  state->client_roots = resolve_client_roots(user_client_root, config_dir, settings.client_roots);
  state->spawner = platform::default_process_spawner(settings.launcher_prefix, game_input_null);
  // The moves come last because settings, config_dir and user_client_root are still read by the
  // calls above.
  state->config_dir = std::move(config_dir);
  state->client_cache_root = std::move(client_cache_root);
  state->user_client_root = std::move(user_client_root);
  state->settings = std::move(settings);
  return state;
}

}  // namespace qelvarn

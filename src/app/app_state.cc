/*
 * Builds the shared application state at start-up: it reads the configuration, resolves the user
 * client root and the client roots, and creates the orchestrator HTTP client and the process
 * spawner. If the client cannot be built, the process writes one line to standard error and ends
 * with code 101.
 */
#include "app/app_state.h"

#include <cstdio>
#include <unistd.h>

#include "orchestrator/api_client.h"
#include "store/app_config.h"
#include "platform/process.h"

namespace qelvarn {

std::shared_ptr<AppState> AppState::bootstrap(std::filesystem::path config_dir,
                                              std::filesystem::path client_cache_root) {
  auto state = std::make_shared<AppState>();
  AppConfig config = load_config(config_dir);
  std::filesystem::path user_client_root = resolve_user_client_root();
  state->session_path = config_dir / "session.json";
  auto api = ApiClient::create(config.orchestrator_url);
  // write and _exit go straight to descriptor 2 and end the process without running exit handlers
  // or flushing stdio buffers.
  if (!api) {
    std::string msg = "failed to build HTTP client: " + api.error().display() + "\n";
    (void)!::write(2, msg.data(), msg.size());
    _exit(101);
  }
  state->api = std::move(api).value();
  state->client_roots = resolve_client_roots(user_client_root, config_dir);
  state->spawner = platform::default_process_spawner();
  // config_dir and user_client_root are moved in only after their last uses above.
  state->config_dir = std::move(config_dir);
  state->client_cache_root = std::move(client_cache_root);
  state->user_client_root = std::move(user_client_root);
  return state;
}

}  // namespace qelvarn

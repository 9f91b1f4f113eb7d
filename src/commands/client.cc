/*
 * The game-client commands pass the client folders held in AppState and the download URLs from its
 * settings to the client_download functions, then turn the results into replies. Status and folder
 * opening run their file work through rt::run_blocking. The download is awaited as its own task
 * and reports progress through the call's event sink. The two root getters are inline and only
 * format a stored path.
 */
#include "commands/client.h"

#include "state/app_state.h"
#include "game/client_download.h"
#include "ipc/args.h"
#include "ipc/results.h"
#include "base/utf8.h"

namespace qelvarn {
namespace {

rt::Task<Reply> get_client_status_command(Call call) {
  auto state = call.state();
  // The job captures the shared AppState pointer, so the state outlives the blocking work; being
  // noexcept, an exception escaping it would end the program.
  auto job = [state]() noexcept {
    return client_statuses_json(client_statuses(state->client_roots, state->user_client_root));
  };
  std::string list = co_await rt::run_blocking(std::move(job));
  co_return Reply(std::move(list));
}

rt::Task<Reply> download_wow_client_command(Call call) {
  auto expansion = read_arg<std::string>(call, "expansion");
  if (!expansion) co_return Err(std::move(expansion).error());
  auto state = call.state();
  const Settings& settings = state->settings;
  // Both client URLs from settings are passed, and events_ptr gives the download the call's sink
  // for progress events.
  auto task = download_wow_client(download_sources(settings.client_url_wotlk, settings.client_url_tbc),
                                  state->client_roots, state->user_client_root, call.events_ptr(), *expansion);
  auto done = co_await std::move(task);
  if (!done) co_return Err(std::move(done).error());
  co_return ipc_json_null();
}

rt::Task<Reply> open_client_folder_command(Call call) {
  auto expansion = read_arg<std::string>(call, "expansion");
  if (!expansion) co_return Err(std::move(expansion).error());
  auto state = call.state();
  // The expansion name is copied into the job, which may run after this frame has been suspended.
  auto job = [state, name = *expansion]() noexcept -> Result<Unit, std::string> {
    return open_client_folder(state->client_roots, state->user_client_root, name);
  };
  auto opened = co_await rt::run_blocking(std::move(job));
  if (!opened) co_return Err(std::move(opened).error());
  co_return ipc_json_null();
}

}  // namespace

void register_client_commands(CommandTable& table) {
  table.add_task("get_client_status", get_client_status_command);
  table.add_task("download_wow_client", download_wow_client_command);
  table.add_task("open_client_folder", open_client_folder_command);
  table.add_inline("get_user_client_root", [](const Call& call) {
    // display_path turns the stored path into text for the page; nothing is read from disk.
    return ipc_json_string(display_path(call.state()->user_client_root));
  });
  table.add_inline("get_client_cache_root", [](const Call& call) {
    return ipc_json_string(display_path(call.state()->client_cache_root));
  });
}

}  // namespace qelvarn

/*
 * The preset commands forward to ApiClient's preset calls through the call's AppState and write
 * the reply with the matching preset JSON writer; any failure becomes its IPC error text.
 * register_preset_commands reads all of a command's arguments before calling its body in
 * preset_commands, so a bad argument never reaches a request. update_preset and delete_preset
 * parse the id as a UUID first. After a successful delete, delete_preset removes the preset's
 * local WTF snapshot through run_between_launches and only logs a failure there.
 */
#include "commands/presets.h"

#include "state/app_state.h"
#include "base/error.h"
#include "game/wow_launcher.h"
#include "game/wtf_snapshot.h"
#include "ipc/args.h"
#include "ipc/results.h"
#include "json/uuid.h"
#include "log/log.h"
#include "orchestrator/api_client.h"

namespace qelvarn {

namespace {
// The log target for a failed snapshot removal.
constexpr std::string_view kPresetsLog = "qelvarn_lib::preset_commands";
}  // namespace

namespace preset_commands {

rt::Task<Reply> get_presets(std::shared_ptr<AppState> state, std::optional<std::string> expansion) {
  // The expansion is passed on whether set or not.
  auto presets = co_await state->api->list_presets(std::move(expansion));
  if (!presets) co_return Err(error_to_ipc_string(std::move(presets).error()));
  co_return ipc_json_character_presets(std::move(presets).value());
}

rt::Task<Reply> save_preset(std::shared_ptr<AppState> state, model::CreatePresetRequest req) {
  auto preset = co_await state->api->create_preset(std::move(req));
  if (!preset) co_return Err(error_to_ipc_string(std::move(preset).error()));
  co_return ipc_json_character_preset(std::move(preset).value());
}

rt::Task<Reply> update_preset(std::shared_ptr<AppState> state, std::string id, model::CreatePresetRequest req) {
  // A bad id stops the command before any request, with the UUID reader's error as the reply.
  auto uuid = json::parse_uuid(id);
  if (!uuid) co_return Err(error_to_ipc_string(std::move(uuid).error()));
  auto preset = co_await state->api->update_preset(uuid.value(), std::move(req));
  if (!preset) co_return Err(error_to_ipc_string(std::move(preset).error()));
  co_return ipc_json_character_preset(std::move(preset).value());
}

rt::Task<Reply> delete_preset(std::shared_ptr<AppState> state, std::string id) {
  // The id is parsed first: only its canonical form reaches the URL and the
  // snapshot folder's name.
  auto uuid = json::parse_uuid(id);
  if (!uuid) co_return Err(error_to_ipc_string(std::move(uuid).error()));
  // The parsed id is kept as a const value so that the removal lambda below can capture it by
  // copy.
  const model::Uuid preset_id = uuid.value();
  auto deleted = co_await state->api->delete_preset(preset_id);
  if (!deleted) co_return Err(error_to_ipc_string(std::move(deleted).error()));

  // Deletion reads only the config folder; the other fields stay empty. It
  // runs between launches, so it never meets a rotation of the same snapshot.
  std::function<void()> remove = [config_dir = state->config_dir, preset_id] {
    WtfSnapshotContext ctx{config_dir, {}, {}, {}, {}};
    // The removal's error is only logged, with the id in canonical form: the server has already
    // deleted the preset, so the reply stays null.
    if (auto removed = delete_wtf_snapshot(ctx, preset_id); !removed)
      log::warn(kPresetsLog, "wtf_snapshot delete failed",
                {{"preset_id", preset_id.to_string()}, {"err", removed.error().display()}});
  };
  // The null reply is sent only after run_between_launches has been awaited.
  co_await run_between_launches(std::move(remove));
  co_return ipc_json_null();
}

}  // namespace preset_commands

void register_preset_commands(CommandTable& table) {
  // Each lambda reads its arguments, stops on the first that fails with that error's text, and
  // then awaits the body.
  table.add_task("get_presets", [](Call call) -> rt::Task<Reply> {
    auto expansion = read_opt_arg<std::string>(call, "expansion");
    if (!expansion) co_return Err(std::move(expansion).error());
    co_return co_await preset_commands::get_presets(call.state(), std::move(expansion).value());
  });
  table.add_task("save_preset", [](Call call) -> rt::Task<Reply> {
    // req is read straight into model::CreatePresetRequest, so a payload of the wrong shape is
    // rejected before any request.
    auto req = read_arg<model::CreatePresetRequest>(call, "req");
    if (!req) co_return Err(std::move(req).error());
    co_return co_await preset_commands::save_preset(call.state(), std::move(req).value());
  });
  table.add_task("update_preset", [](Call call) -> rt::Task<Reply> {
    // id is read before req, so when both are bad the id's error is the one reported.
    auto id = read_arg<std::string>(call, "id");
    if (!id) co_return Err(std::move(id).error());
    auto req = read_arg<model::CreatePresetRequest>(call, "req");
    if (!req) co_return Err(std::move(req).error());
    co_return co_await preset_commands::update_preset(call.state(), std::move(id).value(), std::move(req).value());
  });
  table.add_task("delete_preset", [](Call call) -> rt::Task<Reply> {
    auto id = read_arg<std::string>(call, "id");
    if (!id) co_return Err(std::move(id).error());
    co_return co_await preset_commands::delete_preset(call.state(), std::move(id).value());
  });
}

}  // namespace qelvarn

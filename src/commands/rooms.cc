/*
 * The room commands keep the held room (current_room) and the one event task that follows it in
 * step. create_room and join_room hand the orchestrator's room to hold_room, which, under
 * room_change, ends the old stream, stores the room and starts its stream through
 * spawn_room_events. leave_room clears both only while the room it left is still held. Each stream
 * event goes through forward_room_event, which emits it and, on Ready of the held room, spawns
 * launch_on_ready; that and relaunch_wow build their inputs with launch_request_for and launch
 * through launch_wow. The remaining commands are single requests written as JSON.
 */
#include "commands/rooms.h"

#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "base/utf8.h"
#include "ipc/args.h"
#include "ipc/results.h"
#include "log/log.h"
#include "orchestrator/api_client.h"
#include "orchestrator/room_events.h"

namespace qelvarn {

namespace {

// The log target for a failed launch on a ready event.
constexpr std::string_view kRoomsLog = "qelvarn_lib::room_commands";

// A linear scan of the seats by player id: the first match gives its preset_id, and when no seat
// matches the result is nullopt.
std::optional<model::Uuid> seat_preset(const model::RoomStatus& room, const model::PlayerProfile& player) {
  for (const auto& seat : room.players)
    if (seat.player_id == player.player_id) return seat.preset_id;
  return std::nullopt;
}

// What create_room and join_room do with the orchestrator's room.
rt::Task<Reply> hold_room(std::shared_ptr<AppState> state, std::shared_ptr<EventSink> events,
                          model::RoomStatus room) {
  {
    // One change of the held room at a time, so that overlapping calls
    // always leave the held room and its one stream in agreement.
    auto change = co_await state->room_change.lock();
    // The previous room's stream ends before the new room is held, so none
    // of its events can launch the game for the new room.
    co_await state->room_events.replace(nullptr);
    // The room is stored before its stream starts, so a ready event that arrives at once already
    // finds it in current_room, which launch_on_ready checks.
    state->current_room.set(room);
    co_await spawn_room_events(room.id, std::move(events), state);
  }
  // The reply is written from the local copy after the lock is released.
  co_return ipc_json_room_status(std::move(room));
}

}  // namespace

// For example, with no player and seats A then B, the account is A's name and no preset is set;
// with a player who holds no seat, the account is the player's name and the preset is empty.
LaunchRequest launch_request_for(const model::RoomStatus& room, const std::optional<model::PlayerProfile>& player) {
  LaunchRequest req;
  req.expansion = room.expansion;
  req.auth_host = room.auth_host;
  req.auth_port = room.auth_port;
  if (player) {
    req.account_name = player->username;
    req.preset_id = seat_preset(room, *player);
  } else if (!room.players.empty()) {
    req.account_name = room.players.front().username;
  } else {
    req.account_name = "qelvarn";
  }
  return req;
}

rt::Task<AppStatus> launch_wow(std::shared_ptr<AppState> state, LaunchRequest request) {
  auto task = launch_wow_with(state->client_roots, *state->spawner, std::move(request));
  co_return co_await std::move(task);
}

rt::Task<void> launch_on_ready(std::shared_ptr<EventSink> events, std::shared_ptr<AppState> state,
                               model::Uuid room_id) {
  // The launch works from these copies, so a room change while it runs does not alter its inputs.
  std::optional<model::RoomStatus> room = state->current_room.get();
  std::optional<model::PlayerProfile> player = state->current_player.get();
  // Left, or moved on to another room since the event: nothing to launch.
  if (!room || room->id != room_id) co_return;
  auto launch = launch_wow(state, launch_request_for(*room, player));
  auto launched = co_await std::move(launch);
  // Success ends the task quietly; only a failure is logged and emitted.
  if (launched) co_return;
  // A path in the error may hold bytes that are not UTF-8: the page gets
  // readable text whatever the folder names are.
  std::string text = display_text(launched.error().display());
  log::error(kRoomsLog, "failed to launch Wow.exe", {{"error", text}});
  // The text is dumped as a JSON string, so quotes and control characters in it are escaped in the
  // event payload.
  events->emit("room:error", nlohmann::json("Wow.exe launch failed: " + text).dump());
}

void forward_room_event(const std::shared_ptr<EventSink>& events, const std::shared_ptr<AppState>& state,
                        const model::Uuid& room_id, const model::RaidEvent& event) {
  // The launch is spawned, not awaited, so the handler returns at once and the event is emitted
  // without waiting for the game.
  if (const auto* changed = std::get_if<model::RoomStateChanged>(&event)) {
    // The held-room check drops a Ready event from a stream whose room was let go; launch_on_ready
    // checks again, since the room can change before it runs.
    if (changed->state == model::RoomState::Ready && state->held_room_id() == room_id)
      rt::spawn(launch_on_ready(events, state, room_id));
  }
  events->emit("room:event", model::encode_raid_event(event));
}

rt::Task<void> spawn_room_events(model::Uuid room_id, std::shared_ptr<EventSink> events,
                                 std::shared_ptr<AppState> state) {
  // The handler and the end callback hold AppState only weakly, so a running stream does not keep
  // the state alive; once the state is gone, events are dropped and the end does nothing.
  std::weak_ptr<AppState> weak = state;
  RoomEventHandler handler = [weak, events, room_id](const model::RaidEvent& event) {
    if (auto s = weak.lock()) forward_room_event(events, s, room_id, event);
  };
  // The end callback needs the task itself, which exists only after start; this shared holder is
  // filled right after start and read when the stream ends.
  auto holder = std::make_shared<std::weak_ptr<RoomEventTask>>();
  std::function<void()> on_end = [weak, holder] {
    auto s = weak.lock();
    auto task = holder->lock();
    // If either the state or the task is already gone, the lock yields null and nothing is
    // released.
    if (s && task) s->room_events.release(task.get());
  };
  auto task = RoomEventTask::start(state->api, room_id, std::move(handler), std::move(on_end),
                                   state->settings.room_backoff_unit, events);
  *holder = task;
  // replace installs the new task as the one event task of AppState.
  co_await state->room_events.replace(std::move(task));
}

namespace room_commands {
namespace {

rt::Task<Reply> create_room(std::shared_ptr<AppState> state, std::shared_ptr<EventSink> events,
                            std::string raid_template_id, std::string mode_id) {
  // A failed request leaves the held room and its stream untouched.
  auto room = co_await state->api->create_room(std::move(raid_template_id), std::move(mode_id));
  if (!room) co_return Err(error_to_ipc_string(std::move(room).error()));
  co_return co_await hold_room(std::move(state), std::move(events), std::move(room).value());
}

rt::Task<Reply> join_room(std::shared_ptr<AppState> state, std::shared_ptr<EventSink> events, model::Uuid id) {
  auto room = co_await state->api->join_room(id);
  if (!room) co_return Err(error_to_ipc_string(std::move(room).error()));
  co_return co_await hold_room(std::move(state), std::move(events), std::move(room).value());
}

rt::Task<Reply> leave_room(std::shared_ptr<AppState> state) {
  std::optional<model::Uuid> id = state->held_room_id();
  // With no held room the command answers null at once and sends nothing.
  if (!id) co_return ipc_json_null();
  // The leave request runs without room_change held, so other room changes can proceed meanwhile;
  // the held-room check below accounts for them.
  auto left = co_await state->api->send_leave_room(*id);
  if (!left) co_return Err(error_to_ipc_string(std::move(left).error()));
  {
    auto change = co_await state->room_change.lock();
    // A room created or joined while the request ran stays held, and its
    // stream runs on: only the room that was left is let go.
    if (state->held_room_id() == id) {
      co_await state->room_events.replace(nullptr);
      state->current_room.set(std::nullopt);
    }
  }
  co_return ipc_json_null();
}

rt::Task<Reply> toggle_ready(std::shared_ptr<AppState> state, model::Uuid room_id,
                             std::optional<std::string> preset_text) {
  // presetId is optional; when given it must parse as a UUID before the ready request, and when
  // absent ready_room gets no preset.
  std::optional<model::Uuid> preset;
  if (preset_text) {
    auto parsed = json::parse_uuid(*preset_text);
    if (!parsed) co_return Err(error_to_ipc_string(std::move(parsed).error()));
    preset = parsed.value();
  }
  // The updated room goes to the page only; current_room keeps its earlier value.
  auto room = co_await state->api->ready_room(room_id, preset);
  if (!room) co_return Err(error_to_ipc_string(std::move(room).error()));
  co_return ipc_json_room_status(std::move(room).value());
}

rt::Task<Reply> start_room(std::shared_ptr<AppState> state, model::Uuid room_id) {
  auto room = co_await state->api->start_room(room_id);
  if (!room) co_return Err(error_to_ipc_string(std::move(room).error()));
  co_return ipc_json_room_status(std::move(room).value());
}

rt::Task<Reply> relaunch_wow(std::shared_ptr<AppState> state) {
  std::optional<model::RoomStatus> room = state->current_room.get();
  // These error texts go to the page as they stand.
  if (!room) co_return Err(std::string("pas de room active"));
  // Relaunching is allowed only in Ready or Active; any other state is reported by its diagnostic
  // name.
  if (room->state != model::RoomState::Ready && room->state != model::RoomState::Active)
    co_return Err("room pas prête (state: " + std::string(model::diagnostic_name(room->state)) + ")");
  std::optional<model::PlayerProfile> player = state->current_player.get();
  // Unlike the launch on a ready event, a relaunch needs a signed-in player, so the account is
  // always that player's name.
  if (!player) co_return Err(std::string("pas de player connecté"));
  auto launch = launch_wow(state, launch_request_for(*room, player));
  auto launched = co_await std::move(launch);
  // A failure here becomes the command's own error instead of a room:error event.
  if (!launched) co_return Err(error_to_ipc_string(std::move(launched).error()));
  co_return ipc_json_null();
}

rt::Task<Reply> list_rooms(std::shared_ptr<AppState> state) {
  auto rooms = co_await state->api->request_room_list();
  if (!rooms) co_return Err(error_to_ipc_string(std::move(rooms).error()));
  co_return ipc_json_room_list(std::move(rooms).value());
}

rt::Task<Reply> fetch_raid_templates(std::shared_ptr<AppState> state, std::optional<std::string> expansion) {
  auto templates = co_await state->api->request_raid_templates(std::move(expansion));
  if (!templates) co_return Err(error_to_ipc_string(std::move(templates).error()));
  co_return ipc_json_raid_templates(std::move(templates).value());
}

rt::Task<Reply> fetch_boot_eta(std::shared_ptr<AppState> state) {
  auto eta = co_await state->api->request_boot_eta();
  if (!eta) co_return Err(error_to_ipc_string(std::move(eta).error()));
  co_return ipc_json_boot_eta(std::move(eta).value());
}

}  // namespace
}  // namespace room_commands

void register_room_commands(CommandTable& table) {
  // call.events_ptr() gives create and join the sink that their room's stream will emit to.
  table.add_task("create_room", [](Call call) -> rt::Task<Reply> {
    auto template_id = read_arg<std::string>(call, "raidTemplateId");
    if (!template_id) co_return Err(std::move(template_id).error());
    auto mode_id = read_arg<std::string>(call, "modeId");
    if (!mode_id) co_return Err(std::move(mode_id).error());
    co_return co_await room_commands::create_room(call.state(), call.events_ptr(), std::move(template_id).value(),
                                                  std::move(mode_id).value());
  });
  table.add_task("join_room", [](Call call) -> rt::Task<Reply> {
    auto id = read_arg<model::Uuid>(call, "roomId");
    if (!id) co_return Err(std::move(id).error());
    co_return co_await room_commands::join_room(call.state(), call.events_ptr(), id.value());
  });
  table.add_task("leave_room",
                 [](Call call) -> rt::Task<Reply> { co_return co_await room_commands::leave_room(call.state()); });
  table.add_task("get_current_room", [](Call call) -> rt::Task<Reply> {
    // No request is sent: the answer is a copy of the held room, or the optional writer's form for
    // none.
    co_return ipc_json_optional_room_status(call.state()->current_room.get());
  });
  table.add_task("toggle_ready", [](Call call) -> rt::Task<Reply> {
    auto id = read_arg<model::Uuid>(call, "roomId");
    if (!id) co_return Err(std::move(id).error());
    // presetId is read after roomId, so a bad roomId is the error reported when both fail.
    auto preset = read_opt_arg<std::string>(call, "presetId");
    if (!preset) co_return Err(std::move(preset).error());
    co_return co_await room_commands::toggle_ready(call.state(), id.value(), std::move(preset).value());
  });
  table.add_task("start_room", [](Call call) -> rt::Task<Reply> {
    auto id = read_arg<model::Uuid>(call, "roomId");
    if (!id) co_return Err(std::move(id).error());
    co_return co_await room_commands::start_room(call.state(), id.value());
  });
  table.add_task("relaunch_wow",
                 [](Call call) -> rt::Task<Reply> { co_return co_await room_commands::relaunch_wow(call.state()); });
  table.add_task("list_rooms",
                 [](Call call) -> rt::Task<Reply> { co_return co_await room_commands::list_rooms(call.state()); });
  table.add_task("fetch_raid_templates", [](Call call) -> rt::Task<Reply> {
    auto expansion = read_opt_arg<std::string>(call, "expansion");
    if (!expansion) co_return Err(std::move(expansion).error());
    co_return co_await room_commands::fetch_raid_templates(call.state(), std::move(expansion).value());
  });
  table.add_task("fetch_boot_eta",
                 [](Call call) -> rt::Task<Reply> { co_return co_await room_commands::fetch_boot_eta(call.state()); });
}

}  // namespace qelvarn

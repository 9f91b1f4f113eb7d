#pragma once
// The room commands: create_room, join_room, leave_room, get_current_room,
// toggle_ready, start_room, relaunch_wow, list_rooms, fetch_raid_templates
// and fetch_boot_eta; and, of the room's event stream, the start of its task,
// the per-event handler and the launch on "ready".
//
// The held room (AppState::current_room) is written only by create_room and
// join_room (the orchestrator's reply) and leave_room (cleared). One event
// task follows the held room: creating, joining or leaving a room ends the
// task of the room held before, so a room that was left forwards nothing and
// launches nothing. These changes run one at a time (AppState::room_change);
// leave_room lets go of the held room only when it is still the room it
// left. Launches (on "ready" and by relaunch_wow) run one at a
// time inside the launcher.
//
// Bodies run as tasks on the runtime; the room and player locks are held
// only to copy a value, the room's first when both are needed.
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/events.h"
#include "game/wow_launcher.h"
#include "ipc/call.h"
#include "model/account.h"
#include "model/raid_event.h"
#include "model/room.h"
#include "runtime/runtime.h"

namespace qelvarn {

struct AppState;

// Ends the event task of the room held before and starts the one of
// `room_id`, whose events go to `events` as "room:event". Called with
// AppState::room_change held.
rt::Task<void> spawn_room_events(model::Uuid room_id, std::shared_ptr<EventSink> events,
                                 std::shared_ptr<AppState> state);

// The per-event handler of room `room_id`: starts a launch when the event is
// a room_state_changed to "ready" and that room is still the one held, then
// emits the event as "room:event".
void forward_room_event(const std::shared_ptr<EventSink>& events, const std::shared_ptr<AppState>& state,
                        const model::Uuid& room_id, const model::RaidEvent& event);

// The launch task of a ready event: launches the game for the held room (only
// when it is still room `room_id`) and the signed-in player; a failure is
// logged and reported as "room:error".
rt::Task<void> launch_on_ready(std::shared_ptr<EventSink> events, std::shared_ptr<AppState> state,
                               model::Uuid room_id);

// The launch inputs for a room and a player (either may be absent): the
// account is the player's name, else the first seat's, else "qelvarn"; the
// preset is the one of the player's seat.
LaunchRequest launch_request_for(const model::RoomStatus& room, const std::optional<model::PlayerProfile>& player);

// Launches the game with the client folders and the spawner of `state`
// (held until the launch ends).
rt::Task<AppStatus> launch_wow(std::shared_ptr<AppState> state, LaunchRequest request);

// Adds the ten room commands.
void register_room_commands(CommandTable& table);

}  // namespace qelvarn

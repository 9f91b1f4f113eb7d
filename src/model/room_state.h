#pragma once
// The stage of a room's life cycle as the orchestrator reports it, written
// under the key "state". The system keeps no state machine of its own.
#include <array>
#include <string_view>

#include "json/codec.h"
#include "json/error.h"
#include "base/result.h"

namespace qelvarn::model {

enum class RoomState : unsigned char {
  WaitingForPlayers = 0,
  ReadyCheck = 1,
  Starting = 2,
  Ready = 3,
  Active = 4,
  Ended = 5,
  Failed = 6,
  Stopping = 7,
};

// The JSON text ("waiting_for_players", ...).
std::string_view to_string(RoomState s);
// The name used in messages ("WaitingForPlayers", "ReadyCheck", ...).
std::string_view diagnostic_name(RoomState s);
// The RoomState whose JSON text equals `text`, or the unknown-variant error.
Result<RoomState, json::Error> room_state_variant_ids(std::string_view text);
// Appends the member "state".
void write_room_state_field(json::Writer& w, RoomState s);

}  // namespace qelvarn::model

template <>
struct qelvarn::json::Enum<qelvarn::model::RoomState> {
  static constexpr std::array<std::string_view, 8> texts{
      "waiting_for_players", "ready_check", "starting", "ready", "active", "ended", "failed", "stopping"};
};

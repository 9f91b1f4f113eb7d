#pragma once
// RaidEvent: one message of a room's event stream, a JSON object whose key
// "t" names the kind, the other members being the kind's fields (or an array
// whose first entry is the kind). Decoding reads the whole text once (the tag
// with its position, every other member kept as a parsed value), then reads
// the kind's fields from the kept members with no position in the errors.
// Encoding always gives the one normal form: the tag first, then every field
// in declaration order, compact.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/codec.h"
#include "json/error.h"
#include "model/room.h"
#include "model/room_state.h"
#include "model/uuid.h"
#include "base/result.h"

namespace qelvarn::model {

struct UnitDeath {
  std::int64_t ts = 0;
  std::uint32_t player_guid = 0;
  std::uint32_t target_entry = 0;
  std::uint64_t dmg = 0;
  bool operator==(const UnitDeath&) const = default;
};
struct Loot {
  std::int64_t ts = 0;
  std::uint32_t player_guid = 0;
  std::uint32_t item = 0;
  std::uint32_t count = 0;
  bool operator==(const Loot&) const = default;
};
struct RaidEnd {
  std::int64_t ts = 0;
  bool success = false;
  std::uint32_t duration_sec = 0;
  bool operator==(const RaidEnd&) const = default;
};
struct PointsAwarded {
  std::int64_t ts = 0;
  std::int32_t delta = 0;
  std::int64_t new_balance = 0;
  std::uint32_t new_level = 0;
  bool operator==(const PointsAwarded&) const = default;
};
struct RoomStateChanged {
  RoomState state = RoomState::WaitingForPlayers;
  bool operator==(const RoomStateChanged&) const = default;
};
struct PlayerJoined {
  Uuid player_id;
  std::string username;
  std::string display_name;
  bool operator==(const PlayerJoined&) const = default;
};
struct PlayerLeft {
  Uuid player_id;
  bool operator==(const PlayerLeft&) const = default;
};
struct PlayerReady {
  Uuid player_id;
  bool ready = false;
  std::optional<Uuid> preset_id;
  bool operator==(const PlayerReady&) const = default;
};
struct PlayerGear {
  Uuid player_id;
  std::uint8_t class_ = 0;  // key "class"
  std::uint8_t gear_count = 0;
  bool operator==(const PlayerGear&) const = default;
};
struct RoomSnapshot {
  RoomStatus status;
  bool operator==(const RoomSnapshot&) const = default;
};

// The alternatives in the order of their tags.
using RaidEvent = std::variant<UnitDeath, Loot, RaidEnd, PointsAwarded, RoomStateChanged, PlayerJoined, PlayerLeft,
                               PlayerReady, PlayerGear, RoomSnapshot>;

// The tag of each alternative ("unit_death", "loot", ...).
std::string_view raid_event_tag(const RaidEvent& e);

// Decodes one text frame. Errors found while the text is read end with the
// position suffix; errors of the kind's fields carry none.
Result<RaidEvent, json::Error> decode_raid_event(std::string_view text);
// The compact normal form, the payload of "room:event".
std::string encode_raid_event(const RaidEvent& e);

}  // namespace qelvarn::model

namespace qelvarn::json {

template <>
struct Record<model::UnitDeath> {
  using T = model::UnitDeath;
  static constexpr std::string_view expecting = "struct variant RaidEvent::UnitDeath";
  static constexpr auto fields = std::make_tuple(required("ts", &T::ts), required("player_guid", &T::player_guid),
                                                 required("target_entry", &T::target_entry), required("dmg", &T::dmg));
};
template <>
struct Record<model::Loot> {
  using T = model::Loot;
  static constexpr std::string_view expecting = "struct variant RaidEvent::Loot";
  static constexpr auto fields = std::make_tuple(required("ts", &T::ts), required("player_guid", &T::player_guid),
                                                 required("item", &T::item), required("count", &T::count));
};
template <>
struct Record<model::RaidEnd> {
  using T = model::RaidEnd;
  static constexpr std::string_view expecting = "struct variant RaidEvent::RaidEnd";
  static constexpr auto fields = std::make_tuple(required("ts", &T::ts), required("success", &T::success),
                                                 required("duration_sec", &T::duration_sec));
};
template <>
struct Record<model::PointsAwarded> {
  using T = model::PointsAwarded;
  static constexpr std::string_view expecting = "struct variant RaidEvent::PointsAwarded";
  static constexpr auto fields = std::make_tuple(required("ts", &T::ts), required("delta", &T::delta),
                                                 required("new_balance", &T::new_balance),
                                                 required("new_level", &T::new_level));
};
template <>
struct Record<model::RoomStateChanged> {
  using T = model::RoomStateChanged;
  static constexpr std::string_view expecting = "struct variant RaidEvent::RoomStateChanged";
  static constexpr auto fields = std::make_tuple(required("state", &T::state));
};
template <>
struct Record<model::PlayerJoined> {
  using T = model::PlayerJoined;
  static constexpr std::string_view expecting = "struct variant RaidEvent::PlayerJoined";
  static constexpr auto fields = std::make_tuple(required("player_id", &T::player_id),
                                                 required("username", &T::username),
                                                 required("display_name", &T::display_name));
};
template <>
struct Record<model::PlayerLeft> {
  using T = model::PlayerLeft;
  static constexpr std::string_view expecting = "struct variant RaidEvent::PlayerLeft";
  static constexpr auto fields = std::make_tuple(required("player_id", &T::player_id));
};
template <>
struct Record<model::PlayerReady> {
  using T = model::PlayerReady;
  static constexpr std::string_view expecting = "struct variant RaidEvent::PlayerReady";
  static constexpr auto fields = std::make_tuple(required("player_id", &T::player_id), required("ready", &T::ready),
                                                 optional("preset_id", &T::preset_id));
};
template <>
struct Record<model::PlayerGear> {
  using T = model::PlayerGear;
  static constexpr std::string_view expecting = "struct variant RaidEvent::PlayerGear";
  static constexpr auto fields = std::make_tuple(required("player_id", &T::player_id), required("class", &T::class_),
                                                 required("gear_count", &T::gear_count));
};
template <>
struct Record<model::RoomSnapshot> {
  using T = model::RoomSnapshot;
  static constexpr std::string_view expecting = "struct variant RaidEvent::RoomSnapshot";
  static constexpr auto fields = std::make_tuple(required("status", &T::status));
};

template <>
struct Codec<model::RaidEvent> {
  static void write(Writer& w, const model::RaidEvent& e);
};

}  // namespace qelvarn::json

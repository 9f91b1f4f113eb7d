/*
 * Declares the room records and their JSON layouts. A RoomStatus holds its seats as RoomSlot
 * entries, and each seat carries a PlayerLoadout built from the gear records. RoomSummary repeats
 * the status's identifying members, with player_count in place of the seat list. BootEtaResponse
 * pairs an optional median with a sample count. The inline helpers read a RoomStatus from an
 * already parsed json::Value and append a whole status or a keyed seat list to a Writer.
 */
#pragma once
// Room records: a room in detail (RoomStatus) with its seats (RoomSlot) and
// the characters they bring (PlayerLoadout), a room of the list
// (RoomSummary) and the boot estimate of a starting room.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "json/json.h"
#include "model/expansion.h"
#include "model/gear.h"
#include "model/room_state.h"
#include "model/uuid.h"

namespace qelvarn::model {

// The character a seat brings: the account and the character name, race, class_ and level, the map
// and the Position, and the worn equipment. Talents, glyphs and consumables have the same types as
// in a preset.
struct PlayerLoadout {
  std::string account;
  std::string character_name;
  std::uint8_t race = 0;
  std::uint8_t class_ = 0;  // key "class"
  std::uint8_t level = 0;
  std::uint32_t map = 0;
  Position position;
  std::vector<EquippedItem> equipment;
  std::optional<std::string> talents;
  std::optional<PresetGlyphs> glyphs;
  std::vector<ConsumableSelection> consumables;
  bool operator==(const PlayerLoadout&) const = default;
};

// The ready flag and the loadout are plain members. preset_id and ilvl start empty, and reading
// may leave them empty.
struct RoomSlot {
  Uuid player_id;
  std::string username;
  std::string display_name;
  bool ready = false;
  PlayerLoadout loadout;
  std::optional<Uuid> preset_id;
  std::optional<std::uint16_t> ilvl;
  bool operator==(const RoomSlot&) const = default;
};

// The state and expansion default to WaitingForPlayers and Vanilla. The auth and world servers are
// each given as a host string and a uint16_t port.
struct RoomStatus {
  Uuid id;
  RoomState state = RoomState::WaitingForPlayers;
  std::string raid_template_id;
  std::string mode_id;
  std::string raid_name;
  std::string mode_label;
  Expansion expansion = Expansion::Vanilla;
  std::vector<RoomSlot> players;
  std::uint32_t min_players = 0;
  std::uint32_t size = 0;
  std::string auth_host;
  std::uint16_t auth_port = 0;
  std::string world_host;
  std::uint16_t world_port = 0;
  std::int64_t created_at = 0;
  // started_at is the only member of RoomStatus that may be absent.
  std::optional<std::int64_t> started_at;
  Uuid creator_id;
  bool operator==(const RoomStatus&) const = default;
};

// player_count stands in for the seat list, so a summary carries no per-player data.
struct RoomSummary {
  Uuid id;
  RoomState state = RoomState::WaitingForPlayers;
  std::string raid_template_id;
  std::string mode_id;
  std::string raid_name;
  std::string mode_label;
  Expansion expansion = Expansion::Vanilla;
  std::uint32_t player_count = 0;
  std::uint32_t size = 0;
  std::int64_t created_at = 0;
  bool operator==(const RoomSummary&) const = default;
};

// median_sec may be absent while sample_count is always present.
struct BootEtaResponse {
  std::optional<std::uint32_t> median_sec;
  std::uint32_t sample_count = 0;
  bool operator==(const BootEtaResponse&) const = default;
};

}  // namespace qelvarn::model

namespace qelvarn::json {

template <>
struct Record<model::PlayerLoadout> {
  using T = model::PlayerLoadout;
  static constexpr std::string_view expecting = "struct PlayerLoadout";
  // In a loadout "race" comes before "class", whereas presets list "class" first. Only key names
  // matter for matching, but this order is the order in which the members are listed.
  static constexpr auto fields = std::make_tuple(
      required("account", &T::account), required("character_name", &T::character_name), required("race", &T::race),
      required("class", &T::class_), required("level", &T::level), required("map", &T::map),
      required("position", &T::position), required("equipment", &T::equipment), optional("talents", &T::talents),
      optional_default("glyphs", &T::glyphs), defaulted("consumables", &T::consumables));
};

template <>
struct Record<model::RoomSlot> {
  using T = model::RoomSlot;
  static constexpr std::string_view expecting = "struct RoomSlot";
  // preset_id uses optional while ilvl uses optional_default, so the two keys are declared
  // differently.
  static constexpr auto fields = std::make_tuple(
      required("player_id", &T::player_id), required("username", &T::username),
      required("display_name", &T::display_name), required("ready", &T::ready), required("loadout", &T::loadout),
      optional("preset_id", &T::preset_id), optional_default("ilvl", &T::ilvl));
};

template <>
struct Record<model::RoomStatus> {
  using T = model::RoomStatus;
  static constexpr std::string_view expecting = "struct RoomStatus";
  // Every key is required except "started_at", which uses optional.
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("state", &T::state), required("raid_template_id", &T::raid_template_id),
      required("mode_id", &T::mode_id), required("raid_name", &T::raid_name), required("mode_label", &T::mode_label),
      required("expansion", &T::expansion), required("players", &T::players),
      required("min_players", &T::min_players), required("size", &T::size), required("auth_host", &T::auth_host),
      required("auth_port", &T::auth_port), required("world_host", &T::world_host),
      required("world_port", &T::world_port), required("created_at", &T::created_at),
      optional("started_at", &T::started_at), required("creator_id", &T::creator_id));
};

template <>
struct Record<model::RoomSummary> {
  using T = model::RoomSummary;
  static constexpr std::string_view expecting = "struct RoomSummary";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("state", &T::state), required("raid_template_id", &T::raid_template_id),
      required("mode_id", &T::mode_id), required("raid_name", &T::raid_name), required("mode_label", &T::mode_label),
      required("expansion", &T::expansion), required("player_count", &T::player_count), required("size", &T::size),
      required("created_at", &T::created_at));
};

template <>
struct Record<model::BootEtaResponse> {
  using T = model::BootEtaResponse;
  static constexpr std::string_view expecting = "struct BootEtaResponse";
  // With median_sec optional and sample_count required, a value such as {"sample_count":0} is
  // meant to give no median and zero samples.
  static constexpr auto fields =
      std::make_tuple(optional("median_sec", &T::median_sec), required("sample_count", &T::sample_count));
};

}  // namespace qelvarn::json

namespace qelvarn::model {

// Reads a RoomStatus from an already parsed value (the room snapshot event).
inline Result<RoomStatus, json::Error> room_status_from_content(const json::Value& v) {
  // Reads straight from a json::Value, not from text, the same way decode_raid_event reads the
  // room_snapshot payload.
  return json::from_value<RoomStatus>(v);
}
// Appends the record as one compact JSON object.
inline void write_room_status(json::Writer& w, const RoomStatus& s) { json::write_value(w, s); }
// Appends the member "players" with the list of seats.
inline void write_players_field(json::Writer& w, const std::vector<RoomSlot>& players) {
  // The key is fixed as "players", the same key the RoomStatus record uses for its seat list.
  w.key("players");
  json::write_value(w, players);
}

}  // namespace qelvarn::model

#pragma once
// IPC result writers: each takes a command's result by value and hands back
// its compact JSON text, or the JSON writer's error text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/call.h"
#include "json/json.h"
#include "model/account.h"
#include "model/catalog.h"
#include "model/preset.h"
#include "model/room.h"

namespace qelvarn {

// A free-form JSON value, written compactly; object keys come out in
// ascending byte order (a key repeated in the source kept its last value).
inline Reply ipc_json_value(nlohmann::json value) {
  try {
    std::string out;
    out.reserve(128);
    out = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    return out;
  } catch (const nlohmann::json::exception& e) {
    return Err(std::string(e.what()));
  }
}

inline Reply ipc_json_string(std::string_view text) { return ipc_json_value(nlohmann::json(std::string(text))); }
inline Reply ipc_json_bool(bool v) { return std::string(v ? "true" : "false"); }
inline Reply ipc_json_null() { return std::string("null"); }
inline Reply ipc_json_optional_string(const std::optional<std::string>& v) {
  return v ? ipc_json_string(*v) : ipc_json_null();
}

// A record, written compactly with its field table (keys in declaration order).
template <class T>
Reply ipc_json_record(const T& value) {
  return json::to_compact(value, 128);
}

inline Reply ipc_json_player_profile(model::PlayerProfile profile) { return ipc_json_record(profile); }
inline Reply ipc_json_optional_profile(std::optional<model::PlayerProfile> profile) {
  return profile ? ipc_json_record(*profile) : ipc_json_null();
}

// ---- presets and the catalog ----------------------------------------------
inline Reply ipc_json_character_preset(model::CharacterPreset preset) { return ipc_json_record(preset); }
inline Reply ipc_json_character_presets(std::vector<model::CharacterPreset> presets) {
  return ipc_json_record(presets);
}
// "[" + the items in the CachedItem field order, separated by "," + "]".
inline Reply ipc_json_cached_items(std::vector<model::CachedItem> items) {
  return json::to_compact(items, 128 + items.size() * 256);
}
inline Reply ipc_json_enchants(std::vector<model::CachedEnchant> enchants) { return ipc_json_record(enchants); }
inline Reply ipc_json_gems(std::vector<model::CachedGem> gems) { return ipc_json_record(gems); }
inline Reply ipc_json_consumables(std::vector<model::Consumable> consumables) { return ipc_json_record(consumables); }

// ---- rooms ------------------------------------------------------------------
inline Reply ipc_json_room_status(model::RoomStatus room) { return ipc_json_record(room); }
inline Reply ipc_json_optional_room_status(std::optional<model::RoomStatus> room) {
  return room ? ipc_json_record(*room) : ipc_json_null();
}
inline Reply ipc_json_room_list(std::vector<model::RoomSummary> rooms) { return ipc_json_record(rooms); }
inline Reply ipc_json_raid_templates(std::vector<model::RaidTemplateDto> templates) {
  return ipc_json_record(templates);
}
inline Reply ipc_json_boot_eta(model::BootEtaResponse eta) { return ipc_json_record(eta); }
// ---- end rooms --------------------------------------------------------------

}  // namespace qelvarn

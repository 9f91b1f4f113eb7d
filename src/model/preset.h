/*
 * Declares the preset records and their JSON layouts. CreatePresetRequest holds the content of a
 * preset. CharacterPreset wraps the same members, under the same keys and in the same order, with
 * id and player_id in front and created_at and updated_at at the end. Both records map class_ to
 * the key "class". Of the keys, only talents, glyphs and consumables are not marked required.
 */
#pragma once
// Preset records: a stored character preset as the orchestrator returns it,
// and the content that creates or replaces one (the `req` argument of the
// preset commands, sent on as the request body).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "model/expansion.h"
#include "model/gear.h"
#include "model/uuid.h"

namespace qelvarn::model {

// Members that are left unset default to Vanilla, to zeros and to empty lists and optionals.
struct CreatePresetRequest {
  std::string name;
  Expansion expansion = Expansion::Vanilla;
  std::uint8_t class_ = 0;  // key "class"
  std::uint8_t race = 0;
  std::uint8_t level = 0;
  std::vector<EquippedItem> gear;
  std::optional<std::string> talents;
  std::optional<PresetGlyphs> glyphs;
  std::vector<ConsumableSelection> consumables;
  bool operator==(const CreatePresetRequest&) const = default;
};

// The stored form carries two Uuid members, the preset's own id and player_id, and two int64
// stamps.
struct CharacterPreset {
  Uuid id;
  Uuid player_id;
  std::string name;
  Expansion expansion = Expansion::Vanilla;
  std::uint8_t class_ = 0;  // key "class"
  std::uint8_t race = 0;
  std::uint8_t level = 0;
  std::vector<EquippedItem> gear;
  std::optional<std::string> talents;
  std::optional<PresetGlyphs> glyphs;
  std::vector<ConsumableSelection> consumables;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const CharacterPreset&) const = default;
};

}  // namespace qelvarn::model

namespace qelvarn::json {

template <>
struct Record<model::CreatePresetRequest> {
  using T = model::CreatePresetRequest;
  static constexpr std::string_view expecting = "struct CreatePresetRequest";
  // gear uses required while consumables uses defaulted, and glyphs uses optional_default while
  // talents uses optional. A member added to the request should also be added, in the same place,
  // to CharacterPreset's layout.
  static constexpr auto fields = std::make_tuple(
      required("name", &T::name), required("expansion", &T::expansion), required("class", &T::class_),
      required("race", &T::race), required("level", &T::level), required("gear", &T::gear),
      optional("talents", &T::talents), optional_default("glyphs", &T::glyphs),
      defaulted("consumables", &T::consumables));
};

template <>
struct Record<model::CharacterPreset> {
  using T = model::CharacterPreset;
  static constexpr std::string_view expecting = "struct CharacterPreset";
  // This is the request's key order with id, player_id and name first and the two stamps last. The
  // stamps are required here, although the request has none.
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("player_id", &T::player_id), required("name", &T::name),
      required("expansion", &T::expansion), required("class", &T::class_), required("race", &T::race),
      required("level", &T::level), required("gear", &T::gear), optional("talents", &T::talents),
      optional_default("glyphs", &T::glyphs), defaulted("consumables", &T::consumables),
      required("created_at", &T::created_at), required("updated_at", &T::updated_at));
};

}  // namespace qelvarn::json

/*
 * Declares the gear records and their JSON layouts. Each Record specialization lists a record's
 * members as key and member-pointer pairs in declaration order. The inline writers append a key
 * followed by a whole list or optional value, which the enclosing preset or loadout record writes
 * as one of its own members. Every record compares member by member through its defaulted ==.
 */
#pragma once
// Gear records: a worn item with its enchantment and gems, the glyph
// sockets, a consumable with its count, and a position. They travel only
// inside presets and room loadouts.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "json/codec.h"

namespace qelvarn::model {

// A worn item: the slot number, the item entry, an enchantment that may be absent, and the entries
// of its gems in their order.
struct EquippedItem {
  std::uint8_t slot = 0;
  std::uint32_t item_entry = 0;
  std::optional<std::uint32_t> perm_enchant;
  std::vector<std::uint32_t> gems;
  bool operator==(const EquippedItem&) const = default;
};

// Three major and three minor glyph sockets; an empty socket is absent.
using GlyphSlots = std::array<std::optional<std::uint16_t>, 3>;

// Both socket arrays are value-initialised by {}, so a default PresetGlyphs has all six sockets
// empty.
struct PresetGlyphs {
  GlyphSlots majors{};
  GlyphSlots minors{};
  bool operator==(const PresetGlyphs&) const = default;
};

struct ConsumableSelection {
  std::uint32_t item_entry = 0;
  // The count is a uint16_t, so it holds at most 65535.
  std::uint16_t count = 0;
  bool operator==(const ConsumableSelection&) const = default;
};

// The defaulted == compares the floats exactly, so two positions that differ only by rounding are
// unequal, and a NaN coordinate makes a position unequal even to itself.
struct Position {
  float x = 0;
  float y = 0;
  float z = 0;
  float orientation = 0;
  bool operator==(const Position&) const = default;
};

}  // namespace qelvarn::model

namespace qelvarn::json {

template <>
struct Record<model::EquippedItem> {
  using T = model::EquippedItem;
  static constexpr std::string_view expecting = "struct EquippedItem";
  // slot and item_entry use required, perm_enchant uses optional_default and gems uses defaulted,
  // so the four keys are not read alike.
  static constexpr auto fields =
      std::make_tuple(required("slot", &T::slot), required("item_entry", &T::item_entry),
                      optional_default("perm_enchant", &T::perm_enchant), defaulted("gems", &T::gems));
};

template <>
struct Record<model::PresetGlyphs> {
  using T = model::PresetGlyphs;
  static constexpr std::string_view expecting = "struct PresetGlyphs";
  static constexpr auto fields = std::make_tuple(required("majors", &T::majors), required("minors", &T::minors));
};

template <>
struct Record<model::ConsumableSelection> {
  using T = model::ConsumableSelection;
  static constexpr std::string_view expecting = "struct ConsumableSelection";
  static constexpr auto fields = std::make_tuple(required("item_entry", &T::item_entry), required("count", &T::count));
};

template <>
struct Record<model::Position> {
  using T = model::Position;
  static constexpr std::string_view expecting = "struct Position";
  static constexpr auto fields = std::make_tuple(required("x", &T::x), required("y", &T::y), required("z", &T::z),
                                                 required("orientation", &T::orientation));
};

}  // namespace qelvarn::json

namespace qelvarn::model {

// Member writers of the enclosing records.
inline void write_equipped_items_field(json::Writer& w, std::string_view key, const std::vector<EquippedItem>& items) {
  // The caller chooses the key because the same list is called "gear" in presets and "equipment"
  // in loadouts.
  w.key(key);
  json::write_value(w, items);
}
inline void write_glyphs_field(json::Writer& w, const std::optional<PresetGlyphs>& glyphs) {
  w.key("glyphs");
  json::write_value(w, glyphs);
}
inline void write_consumables_field(json::Writer& w, const std::vector<ConsumableSelection>& items) {
  w.key("consumables");
  json::write_value(w, items);
}

}  // namespace qelvarn::model

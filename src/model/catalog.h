/*
 * Declares the orchestrator's catalog types, and for each one a json::Record specialization that
 * lists its members as key and member-pointer pairs in declaration order, plus the texts for
 * ConsumableCategory. Every key repeats its member name exactly. Fields are marked either required
 * or defaulted, and two defaulted fields carry a predicate from detail. Each struct compares
 * memberwise through a defaulted operator==.
 */
#pragma once
// Catalog records of the orchestrator: items, raid templates with their
// modes, enchantments, gems and consumables. They are read from replies and
// written back unchanged as command results.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "json/codec.h"
#include "model/expansion.h"

namespace qelvarn::model {

// Default member values give a zero item with the Vanilla expansion. The fixed-width integer types
// bound each numeric field; for example, quality holds 0–255.
struct CachedItem {
  std::uint32_t item_entry = 0;
  Expansion expansion = Expansion::Vanilla;
  std::string name;
  std::uint8_t quality = 0;
  std::uint16_t item_level = 0;
  std::uint8_t inventory_type = 0;
  std::uint8_t subclass = 0;
  std::uint32_t allowed_class = 0;
  std::uint8_t socket_count = 0;
  std::vector<std::string> socket_colors;
  std::string icon_slug;
  bool operator==(const CachedItem&) const = default;
};

// operator== compares multiplier with exact float equality, so two modes that differ only in the
// last bit of multiplier compare unequal.
struct RaidModeDto {
  std::string id;
  std::uint32_t size = 0;
  std::string label;
  std::uint32_t base_points = 0;
  float multiplier = 0;
  bool operator==(const RaidModeDto&) const = default;
};

// release_order, tier and boss_count are uint8_t, so each holds 0–255.
struct RaidTemplateDto {
  std::string id;
  std::string name;
  Expansion expansion = Expansion::Vanilla;
  std::uint8_t release_order = 0;
  std::string art_url;
  std::uint32_t min_players = 0;
  std::vector<RaidModeDto> modes;
  std::uint8_t tier = 0;
  std::uint8_t boss_count = 0;
  bool operator==(const RaidTemplateDto&) const = default;
};

struct CachedEnchant {
  std::uint32_t id = 0;
  std::string name;
  std::vector<std::uint8_t> applicable_slots;
  std::string description;
  std::string icon_slug;
  std::uint16_t power_rank = 0;
  std::vector<std::uint8_t> required_class;  // written only when not empty
  bool runeforge = false;                    // written only when true
  bool operator==(const CachedEnchant&) const = default;
};

struct CachedGem {
  std::uint32_t item_entry = 0;
  std::uint32_t enchant_id = 0;
  std::string name;
  std::string color;
  std::string icon_slug;
  std::string stats;
  bool operator==(const CachedGem&) const = default;
};

// The explicit values 0–5 fix each category's number, and these line up with the positions of the
// texts in Enum<ConsumableCategory>.
enum class ConsumableCategory : unsigned char { Flask = 0, Elixir = 1, Potion = 2, Food = 3, Scroll = 4, Bandage = 5 };

struct Consumable {
  std::uint32_t item_entry = 0;
  Expansion expansion = Expansion::Vanilla;
  std::string name;
  std::string icon_slug;
  ConsumableCategory category = ConsumableCategory::Flask;
  std::uint8_t quality = 0;
  std::uint16_t item_level = 0;
  std::uint8_t required_level = 0;
  std::uint16_t stackable = 0;
  std::uint32_t allowed_class = 0;
  // A fixed array of five, zero-filled by default; unlike a vector, it cannot hold a different
  // count.
  std::array<std::int32_t, 5> spellcharges{};
  bool operator==(const Consumable&) const = default;
};

}  // namespace qelvarn::model

namespace qelvarn::json {

template <>
struct Enum<model::ConsumableCategory> {
  // Each text sits at the index equal to its enumerator's value, from flask at 0 through bandage
  // at 5.
  static constexpr std::array<std::string_view, 6> texts{"flask", "elixir", "potion", "food", "scroll", "bandage"};
};

template <>
struct Record<model::CachedItem> {
  using T = model::CachedItem;
  static constexpr std::string_view expecting = "struct CachedItem";
  // socket_colors is the only defaulted field; the other ten are required.
  static constexpr auto fields = std::make_tuple(
      required("item_entry", &T::item_entry), required("expansion", &T::expansion), required("name", &T::name),
      required("quality", &T::quality), required("item_level", &T::item_level),
      required("inventory_type", &T::inventory_type), required("subclass", &T::subclass),
      required("allowed_class", &T::allowed_class), required("socket_count", &T::socket_count),
      defaulted("socket_colors", &T::socket_colors), required("icon_slug", &T::icon_slug));
};

template <>
struct Record<model::RaidModeDto> {
  using T = model::RaidModeDto;
  static constexpr std::string_view expecting = "struct RaidModeDto";
  // All five fields are required.
  static constexpr auto fields =
      std::make_tuple(required("id", &T::id), required("size", &T::size), required("label", &T::label),
                      required("base_points", &T::base_points), required("multiplier", &T::multiplier));
};

template <>
struct Record<model::RaidTemplateDto> {
  using T = model::RaidTemplateDto;
  static constexpr std::string_view expecting = "struct RaidTemplateDto";
  // All nine fields are required, modes included.
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("name", &T::name), required("expansion", &T::expansion),
      required("release_order", &T::release_order), required("art_url", &T::art_url),
      required("min_players", &T::min_players), required("modes", &T::modes), required("tier", &T::tier),
      required("boss_count", &T::boss_count));
};

namespace detail {
// These predicates are passed to defaulted as its third argument for required_class and runeforge.
// Each returns true for the field's default value, which is the case the member comments say is
// not written.
inline bool empty_u8_list(const std::vector<std::uint8_t>& v) { return v.empty(); }
inline bool is_false(const bool& b) { return !b; }
}  // namespace detail

template <>
struct Record<model::CachedEnchant> {
  using T = model::CachedEnchant;
  static constexpr std::string_view expecting = "struct CachedEnchant";
  // The first four fields are required. icon_slug and power_rank are defaulted without a
  // predicate, unlike the last two.
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("name", &T::name), required("applicable_slots", &T::applicable_slots),
      required("description", &T::description), defaulted("icon_slug", &T::icon_slug),
      defaulted("power_rank", &T::power_rank), defaulted("required_class", &T::required_class, &detail::empty_u8_list),
      defaulted("runeforge", &T::runeforge, &detail::is_false));
};

template <>
struct Record<model::CachedGem> {
  using T = model::CachedGem;
  static constexpr std::string_view expecting = "struct CachedGem";
  // Unlike CachedEnchant, every field here is required, icon_slug included.
  static constexpr auto fields = std::make_tuple(
      required("item_entry", &T::item_entry), required("enchant_id", &T::enchant_id), required("name", &T::name),
      required("color", &T::color), required("icon_slug", &T::icon_slug), required("stats", &T::stats));
};

template <>
struct Record<model::Consumable> {
  using T = model::Consumable;
  static constexpr std::string_view expecting = "struct Consumable";
  // Only spellcharges is defaulted; the other ten fields are required.
  static constexpr auto fields = std::make_tuple(
      required("item_entry", &T::item_entry), required("expansion", &T::expansion), required("name", &T::name),
      required("icon_slug", &T::icon_slug), required("category", &T::category), required("quality", &T::quality),
      required("item_level", &T::item_level), required("required_level", &T::required_level),
      required("stackable", &T::stackable), required("allowed_class", &T::allowed_class),
      defaulted("spellcharges", &T::spellcharges));
};

}  // namespace qelvarn::json

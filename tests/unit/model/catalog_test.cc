// Gear, preset and catalog records: defaults, omitted members, array forms
// and the preset request read as an IPC argument.
#include <gtest/gtest.h>

#include "json/ipc.h"
#include "json/json.h"
#include "model/catalog.h"
#include "model/gear.h"
#include "model/preset.h"

namespace qelvarn::model {
namespace {

// Reads T from text and writes it back compact. On failure it gives the error message without its
// position, so each case compares a single string.
template <class T>
std::string roundtrip(const std::string& text) {
  auto r = json::from_text<T>(text);
  return r ? json::to_compact(*r) : "<error " + r.error().message + ">";
}

// Like roundtrip, but reads through read_ipc from a parsed nlohmann value and reports the error
// with display().
template <class T>
std::string ipc_roundtrip(const std::string& text) {
  auto r = json::read_ipc<T>(nlohmann::json::parse(text));
  return r ? json::to_compact(*r) : "<error " + r.error().display() + ">";
}

// perm_enchant and gems may be left out and are written back as null and []. The array form takes
// two to four elements, yet its error names 4.
TEST(GearRecords, DefaultsAndForms) {
  struct Case {
    std::string in, out;
  };
  const Case items[] = {
      {R"({"slot":0,"item_entry":1})", R"({"slot":0,"item_entry":1,"perm_enchant":null,"gems":[]})"},
      {R"([5,101])", R"({"slot":5,"item_entry":101,"perm_enchant":null,"gems":[]})"},
      {R"([5,101,7])", R"({"slot":5,"item_entry":101,"perm_enchant":7,"gems":[]})"},
      {R"([5])", "<error invalid length 1, expected struct EquippedItem with 4 elements>"},
      {R"({"item_entry":1})", "<error missing field `slot`>"},
      {R"({"slot":1})", "<error missing field `item_entry`>"},
      {R"({"slot":256,"item_entry":1})", "<error invalid value: integer `256`, expected u8>"},
      {R"({"slot":1.0,"item_entry":1})", "<error invalid type: floating point `1.0`, expected u8>"},
      {R"({"slot":1,"item_entry":1,"gems":null})", "<error invalid type: null, expected a sequence>"},
      {R"({"slot":1,"item_entry":1,"gems":[1],"gems":[2]})", "<error duplicate field `gems`>"},
  };
  for (const auto& c : items) EXPECT_EQ(roundtrip<EquippedItem>(c.in), c.out) << c.in;
  // The same repeated key in an IPC argument: the last list is read.
  EXPECT_EQ(ipc_roundtrip<EquippedItem>(R"({"slot":1,"item_entry":1,"gems":[1],"gems":[2]})"),
            R"({"slot":1,"item_entry":1,"perm_enchant":null,"gems":[2]})");
  // null entries in minors survive the round trip.
  EXPECT_EQ(roundtrip<PresetGlyphs>(R"({"majors":[1,2,3],"minors":[null,null,null]})"),
            R"({"majors":[1,2,3],"minors":[null,null,null]})");
  EXPECT_EQ(roundtrip<PresetGlyphs>(R"({"majors":[1,2,3]})"), "<error missing field `minors`>");
  // Members are written in declaration order (item_entry, then count) whatever the input order
  // was.
  EXPECT_EQ(roundtrip<ConsumableSelection>(R"({"count":0,"item_entry":5})"), R"({"item_entry":5,"count":0})");
  EXPECT_EQ(roundtrip<ConsumableSelection>(R"({"count":65536,"item_entry":5})"),
            "<error invalid value: integer `65536`, expected u16>");
  // 1e39 comes back as null, and the integer 1 as 1.0, the written form of a float.
  EXPECT_EQ(roundtrip<Position>(R"({"x":1,"y":1e39,"z":0.1,"orientation":-0.5})"),
            R"({"x":1.0,"y":null,"z":0.1,"orientation":-0.5})");
}

// The unknown id and notes keys are dropped. talents and glyphs become null and consumables
// becomes [] when left out.
TEST(CreatePresetRequest, ReadsAsAnIpcArgument) {
  struct Case {
    std::string in, out;
  };
  // The six members a request cannot do without.
  const std::string minimal = R"({"name":"Main","expansion":"wotlk","class":1,"race":1,"level":80,"gear":[]})";
  // The array cases show a length of 7 to 9 accepted. Six elements are refused with "expected 9"
  // and ten with "fewer elements".
  const Case cases[] = {
      {minimal, R"({"name":"Main","expansion":"wotlk","class":1,"race":1,"level":80,"gear":[],"talents":null,)"
                R"("glyphs":null,"consumables":[]})"},
      {R"({"id":"x","notes":[1],"name":"N","expansion":"tbc","class":2,"race":3,"level":70,"gear":[[1,2]],)"
       R"("talents":"t","glyphs":null,"consumables":[{"item_entry":9,"count":1}]})",
       R"({"name":"N","expansion":"tbc","class":2,"race":3,"level":70,"gear":[{"slot":1,"item_entry":2,)"
       R"("perm_enchant":null,"gems":[]}],"talents":"t","glyphs":null,"consumables":[{"item_entry":9,"count":1}]})"},
      // Keys are read in ascending order: `class` before `name`.
      {R"({"name":5,"class":"5","expansion":"tbc","race":1,"level":1,"gear":[]})",
       "<error invalid type: string \"5\", expected u8>"},
      // Values before missing fields.
      {R"({"class":-1,"name":"n"})", "<error invalid value: integer `-1`, expected u8>"},
      {R"({"name":"n","expansion":"wotlk","class":1,"race":1,"level":1})", "<error missing field `gear`>"},
      {R"({"name":"n","expansion":"WOTLK","class":1,"race":1,"level":1,"gear":[]})",
       "<error unknown variant `WOTLK`, expected one of `vanilla`, `tbc`, `wotlk`>"},
      {R"({"name":"n","expansion":"wotlk","class":1,"race":1,"level":300,"gear":[]})",
       "<error invalid value: integer `300`, expected u8>"},
      {R"({"name":"n","expansion":"wotlk","class":1,"race":1,"level":1,"gear":null})",
       "<error invalid type: null, expected a sequence>"},
      {R"(["Main","wotlk",1,1,80,[],null])", R"({"name":"Main","expansion":"wotlk","class":1,"race":1,"level":80,)"
                                            R"("gear":[],"talents":null,"glyphs":null,"consumables":[]})"},
      {R"(["Main","wotlk",1,1,80,[]])", "<error invalid length 6, expected struct CreatePresetRequest with 9 elements>"},
      {R"(["Main","wotlk",1,1,80,[],null,null,[],1])", "<error invalid length 10, expected fewer elements in array>"},
      {"null", "<error invalid type: null, expected struct CreatePresetRequest>"},
  };
  for (const auto& c : cases) EXPECT_EQ(ipc_roundtrip<CreatePresetRequest>(c.in), c.out) << c.in;
}

// A list of presets round-trips byte for byte, and an empty list stays empty.
TEST(CharacterPreset, ReadsFromReplyText) {
  const std::string preset =
      R"({"id":"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93","player_id":"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93","name":"P",)"
      R"("expansion":"vanilla","class":1,"race":2,"level":60,"gear":[],"talents":null,"glyphs":null,)"
      R"("consumables":[],"created_at":1,"updated_at":2})";
  EXPECT_EQ(roundtrip<std::vector<CharacterPreset>>("[" + preset + "]"), "[" + preset + "]");
  EXPECT_EQ(roundtrip<std::vector<CharacterPreset>>("[]"), "[]");
  EXPECT_EQ(roundtrip<CharacterPreset>(
                R"(["3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93","3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93","P","vanilla",1,2,60,[],null])"),
            "<error invalid length 11, expected struct CharacterPreset with 13 elements>");
  std::string twice = preset;
  // Repeats talents at the front, ahead of the one already in the text.
  twice.insert(1, R"("talents":null,)");
  EXPECT_EQ(roundtrip<CharacterPreset>(twice), "<error duplicate field `talents`>");
  std::string bad_second = "[" + preset + "," + preset + "]";
  // rfind changes only the second preset, so the whole list fails on its second element.
  bad_second.replace(bad_second.rfind("vanilla"), 7, "cataclysm");
  EXPECT_EQ(roundtrip<std::vector<CharacterPreset>>(bad_second),
            "<error unknown variant `cataclysm`, expected one of `vanilla`, `tbc`, `wotlk`>");
}

// allowed_class of 4294967295, the largest u32, round-trips unchanged.
TEST(CatalogRecords, ItemsAndModes) {
  const std::string item =
      R"({"item_entry":101,"expansion":"wotlk","name":"Sword","quality":4,"item_level":200,"inventory_type":13,)"
      R"("subclass":7,"allowed_class":4294967295,"socket_count":1,"socket_colors":["red"],"icon_slug":"inv_sword"})";
  EXPECT_EQ(roundtrip<std::vector<CachedItem>>("[" + item + "]"), "[" + item + "]");
  struct Case {
    std::string in, out;
  };
  const Case items[] = {
      {R"([101,"wotlk","S",4,200,13,7,1,0,[],"i"])",
       R"({"item_entry":101,"expansion":"wotlk","name":"S","quality":4,"item_level":200,"inventory_type":13,)"
       R"("subclass":7,"allowed_class":1,"socket_count":0,"socket_colors":[],"icon_slug":"i"})"},
      {R"([101,"wotlk","S",4,200,13,7,1,0,[]])", "<error invalid length 10, expected struct CachedItem with 11 elements>"},
      {R"([101,"wotlk","S",4,200,13,7,1,0])", "<error invalid length 10, expected struct CachedItem with 11 elements>"},
      {R"([101,"wotlk","S"])", "<error invalid length 3, expected struct CachedItem with 11 elements>"},
      {R"({"item_entry":1,"expansion":"tbc"})", "<error missing field `name`>"},
  };
  for (const auto& c : items) EXPECT_EQ(roundtrip<CachedItem>(c.in), c.out) << c.in;
  // An object where a list is wanted fails on type before anything inside it is read.
  EXPECT_EQ(roundtrip<std::vector<CachedItem>>("{}"), "<error invalid type: map, expected a sequence>");
  // Members are written in declaration order, and the integer multiplier 2 is written as 2.0.
  EXPECT_EQ(roundtrip<RaidModeDto>(R"({"multiplier":2,"label":"Normal","id":"n","size":10,"base_points":50})"),
            R"({"id":"n","size":10,"label":"Normal","base_points":50,"multiplier":2.0})");
  EXPECT_EQ(roundtrip<RaidModeDto>(R"(["n",10,"Normal",50,1.5])"),
            R"({"id":"n","size":10,"label":"Normal","base_points":50,"multiplier":1.5})");
  EXPECT_EQ(roundtrip<RaidModeDto>(R"(["n",10,"Normal"])"),
            "<error invalid length 3, expected struct RaidModeDto with 5 elements>");
  // A quoted number is not read as f32. This type error is reported ahead of the missing size,
  // label and base_points.
  EXPECT_EQ(roundtrip<RaidModeDto>(R"({"id":"n","multiplier":"1.5"})"),
            "<error invalid type: string \"1.5\", expected f32>");
}

// icon_slug and power_rank default to "" and 0 and are always written. required_class is written
// only when non-empty and runeforge only when true, and the unknown x is dropped. The array form
// accepts four elements, though its error names 8.
TEST(CatalogRecords, EnchantsLeaveOutEmptyClassListAndFalseRuneforge) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"({"id":1,"name":"E","applicable_slots":[5],"description":"d"})",
       R"({"id":1,"name":"E","applicable_slots":[5],"description":"d","icon_slug":"","power_rank":0})"},
      {R"({"id":1,"name":"E","applicable_slots":[],"description":"d","required_class":[6],"runeforge":true,"x":1})",
       R"({"id":1,"name":"E","applicable_slots":[],"description":"d","icon_slug":"","power_rank":0,)"
       R"("required_class":[6],"runeforge":true})"},
      {R"({"id":1,"name":"E","applicable_slots":[],"description":"d","required_class":[],"runeforge":false})",
       R"({"id":1,"name":"E","applicable_slots":[],"description":"d","icon_slug":"","power_rank":0})"},
      {R"([1,"E",[],"d"])", R"({"id":1,"name":"E","applicable_slots":[],"description":"d","icon_slug":"","power_rank":0})"},
      {R"([1,"E",[]])", "<error invalid length 3, expected struct CachedEnchant with 8 elements>"},
      {R"({"id":1,"name":"E","applicable_slots":[],"description":"d","icon_slug":null})",
       "<error invalid type: null, expected a string>"},
      {R"({"id":1,"name":"E","applicable_slots":[256],"description":"d"})",
       "<error invalid value: integer `256`, expected u8>"},
      {R"({"id":1,"name":"E","applicable_slots":[]})", "<error missing field `description`>"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundtrip<CachedEnchant>(c.in), c.out) << c.in;
}

TEST(CatalogRecords, GemsAndConsumables) {
  // A number in quotes is not read as u32.
  EXPECT_EQ(roundtrip<CachedGem>(R"(["1","2"])"), "<error invalid type: string \"1\", expected u32>");
  EXPECT_EQ(roundtrip<CachedGem>(R"({"item_entry":1,"enchant_id":2,"name":"n","color":"red","icon_slug":"i"})"),
            "<error missing field `stats`>");
  const std::string consumable =
      R"({"item_entry":1,"expansion":"tbc","name":"Flask","icon_slug":"i","category":"flask","quality":1,)"
      R"("item_level":2,"required_level":3,"stackable":20,"allowed_class":4})";
  // Omitted spellcharges default to five zeros, written as the last member.
  EXPECT_EQ(roundtrip<Consumable>(consumable),
            consumable.substr(0, consumable.size() - 1) + R"(,"spellcharges":[0,0,0,0,0]})");
  struct Case {
    std::string from, to, out;
  };
  const Case cases[] = {
      {R"("category":"flask")", R"("category":"Flask")",
       "<error unknown variant `Flask`, expected one of `flask`, `elixir`, `potion`, `food`, `scroll`, `bandage`>"},
      {R"("quality":1)", R"("quality":256)", "<error invalid value: integer `256`, expected u8>"},
      {R"("stackable":20)", R"("stackable":-1)", "<error invalid value: integer `-1`, expected u16>"},
      {R"("allowed_class":4)", R"("allowed_class":4,"spellcharges":[1,2,3,4])",
       "<error invalid length 4, expected an array of length 5>"},
      {R"("allowed_class":4)", R"("allowed_class":4,"spellcharges":null)",
       "<error invalid type: null, expected an array of length 5>"},
  };
  for (const auto& c : cases) {
    std::string text = consumable;
    // Each case changes one member of the consumable text, or appends spellcharges after
    // allowed_class.
    text.replace(text.find(c.from), c.from.size(), c.to);
    EXPECT_EQ(roundtrip<Consumable>(text), c.out) << text;
  }
  std::string negative = consumable;
  // Inserting before the closing brace adds spellcharges. Its entries are signed and reach
  // 2147483647, the largest i32.
  negative.insert(negative.size() - 1, R"(,"spellcharges":[-1,0,0,0,2147483647])");
  EXPECT_EQ(roundtrip<Consumable>(negative), negative);
  // Ten array elements fill every member through allowed_class and leave spellcharges at its
  // default. Nine are refused.
  EXPECT_EQ(roundtrip<Consumable>(R"([1,"tbc","n","i","food",1,2,3,4,5])"),
            R"({"item_entry":1,"expansion":"tbc","name":"n","icon_slug":"i","category":"food","quality":1,)"
            R"("item_level":2,"required_level":3,"stackable":4,"allowed_class":5,"spellcharges":[0,0,0,0,0]})");
  EXPECT_EQ(roundtrip<Consumable>(R"([1,"tbc","n","i","food",1,2,3,4])"),
            "<error invalid length 9, expected struct Consumable with 11 elements>");
}

}  // namespace
}  // namespace qelvarn::model

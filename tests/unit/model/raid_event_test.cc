// RaidEvent decoding and encoding: the tag pass with positions, the field
// pass without, the array form and the nesting budget.
#include <gtest/gtest.h>

#include "json/json.h"
#include "model/raid_event.h"

namespace qelvarn::model {
namespace {

// Decodes and then re-encodes, so each expected text is the normal form the encoder writes. A
// decode failure comes back as a string of the form <error ...> holding the error's display text,
// so a failed case shows as a mismatch instead of ending the loop.
std::string roundtrip(const std::string& text) {
  auto e = decode_raid_event(text);
  if (!e) return "<error " + e.error().display() + ">";
  return encode_raid_event(*e);
}

// Returns <ok> for a successful decode and the error's display text otherwise, so success and each
// error compare with one EXPECT_EQ.
std::string error_of(const std::string& text) {
  auto e = decode_raid_event(text);
  return e ? "<ok>" : e.error().display();
}

// Whatever the input order, the normal form writes t first, then ts, then the variant's fields in
// a fixed order. The largest u64 value and a negative timestamp come back unchanged.
TEST(RaidEvent, DecodesToTheNormalForm) {
  struct Case {
    std::string in, out;
  };
  // Every player_id spelling here writes back as lower-case hyphenated text: braced upper case, a
  // urn:uuid prefix and 32 bare hex digits. player_left drops the unknown ready member, and
  // player_ready gains "preset_id":null. The array form and a one-key map with a null value both
  // give the same room_state_changed object.
  const Case cases[] = {
      {R"({"success":true,"t":"raid_end","duration_sec":60,"ts":5})", R"({"t":"raid_end","ts":5,"success":true,"duration_sec":60})"},
      {R"({"t":"loot","ts":170,"player_guid":42,"item":190,"count":1})", R"({"t":"loot","ts":170,"player_guid":42,"item":190,"count":1})"},
      {R"({"t":"unit_death","ts":-3,"player_guid":1,"target_entry":2,"dmg":18446744073709551615})",
       R"({"t":"unit_death","ts":-3,"player_guid":1,"target_entry":2,"dmg":18446744073709551615})"},
      {R"({"t":"points_awarded","ts":1,"delta":-20,"new_balance":-5,"new_level":3})",
       R"({"t":"points_awarded","ts":1,"delta":-20,"new_balance":-5,"new_level":3})"},
      {R"({"t":"player_ready","player_id":"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93","ready":true})",
       R"({"t":"player_ready","player_id":"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93","ready":true,"preset_id":null})"},
      {R"({"t":"player_left","player_id":"{3F2C8A4E-0B1D-4C5E-9F7A-2D6E8B1C0A93}","ready":true})",
       R"({"t":"player_left","player_id":"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93"})"},
      {R"({"t":"player_left","player_id":"urn:uuid:3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93"})",
       R"({"t":"player_left","player_id":"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93"})"},
      {R"({"t":"player_gear","player_id":"3f2c8a4e0b1d4c5e9f7a2d6e8b1c0a93","class":255,"gear_count":0})",
       R"({"t":"player_gear","player_id":"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93","class":255,"gear_count":0})"},
      {R"({"t":"player_joined","player_id":"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93","username":"a\"b","display_name":"\u00e9"})",
       R"({"t":"player_joined","player_id":"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93","username":"a\"b","display_name":"é"})"},
      {R"(["room_state_changed","ready"])", R"({"t":"room_state_changed","state":"ready"})"},
      {R"({"t":"room_state_changed","state":{"active":null}})", R"({"t":"room_state_changed","state":"active"})"},
      {"  {\"t\":\"raid_end\",\"ts\":1,\"success\":false,\"duration_sec\":2}\n",
       R"({"t":"raid_end","ts":1,"success":false,"duration_sec":2})"},
  };
  // Streaming c.in into the expectation puts the failing input into the failure message.
  for (const auto& c : cases) EXPECT_EQ(roundtrip(c.in), c.out) << c.in;
  // Besides the text, the decoded alternative and its enum value are checked directly.
  auto ready = decode_raid_event(R"({"t":"room_state_changed","state":"ready"})");
  ASSERT_TRUE(ready);
  ASSERT_TRUE(std::holds_alternative<RoomStateChanged>(*ready));
  EXPECT_EQ(std::get<RoomStateChanged>(*ready).state, RoomState::Ready);
}

// The array form needs the variant's full field count. A short array names the struct variant and
// its count, and a long one counts elements in sequence. player_ready fails with two of its three
// values, even though its object form fills preset_id with null.
TEST(RaidEvent, ErrorTexts) {
  // This is the order the decoder uses when it lists variants in an unknown-variant error, and the
  // bogus-tag case below must match it exactly.
  const std::string tags =
      "one of `unit_death`, `loot`, `raid_end`, `points_awarded`, `room_state_changed`, `player_joined`, "
      "`player_left`, `player_ready`, `player_gear`, `room_snapshot`";
  struct Case {
    std::string in, error;
  };
  // The column is that of the last character read when the error was found. In {"t":"bogus"},
  // column 12 is the closing quote of bogus. In {"ts":1}, column 8 is the closing brace, where the
  // missing tag becomes certain.
  const Case cases[] = {
      // Found while reading the text: with the position.
      {"true", "invalid type: boolean `true`, expected internally tagged enum RaidEvent at line 1 column 4"},
      {R"({"t":"bogus"})", "unknown variant `bogus`, expected " + tags + " at line 1 column 12"},
      {R"({"ts":1})", "missing field `t` at line 1 column 8"},
      {R"({"t":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 6"},
      {R"({"t":"loot","t":"loot"})", "duplicate field `t` at line 1 column 15"},
      {"[]", "missing field `t` at line 1 column 2"},
      {R"({"t":"raid_end","ts":1,"success":true,"duration_sec":2} x)", "trailing characters at line 1 column 57"},
      {R"({"t":"loot","x":[1,]})", "trailing comma at line 1 column 20"},
      // Found in the fields: no position.
      {R"({"t":"loot","ts":1,"player_guid":1,"item":1,"count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"t":"loot","ts":1,"player_guid":1,"item":1,"count":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"t":"player_gear","player_id":"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93","class":256,"gear_count":1})",
       "invalid value: integer `256`, expected u8"},
      {R"({"t":"loot","ts":1,"ts":2,"player_guid":1,"item":1,"count":1})", "duplicate field `ts`"},
      {R"({"t":"loot","ts":1,"player_guid":2,"item":3})", "missing field `count`"},
      {R"(["loot",1,2,3])", "invalid length 3, expected struct variant RaidEvent::Loot with 4 elements"},
      {R"(["loot",1,2,3,4,5])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["player_left"])", "invalid length 0, expected struct variant RaidEvent::PlayerLeft with 1 element"},
      {R"(["player_left","3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93",1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["player_ready","3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93",true])",
       "invalid length 2, expected struct variant RaidEvent::PlayerReady with 3 elements"},
      {R"({"t":"player_left","player_id":"xyz"})", "UUID parsing failed: invalid character: found `x` at 1"},
      {R"({"t":"player_left","player_id":7})", "invalid type: integer `7`, expected a formatted UUID string"},
      {R"({"t":"raid_end","ts":1,"success":1,"duration_sec":2})", "invalid type: integer `1`, expected a boolean"},
      {R"({"t":"room_state_changed","state":"Ready"})",
       "unknown variant `Ready`, expected one of `waiting_for_players`, `ready_check`, `starting`, `ready`, "
       "`active`, `ended`, `failed`, `stopping`"},
      {R"({"t":"room_state_changed","state":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"t":"room_state_changed","state":{}})", "invalid value: map, expected map with a single key"},
      {R"({"t":"room_snapshot","status":{"id":"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93"}})", "missing field `state`"},
      // A field error comes before trailing text.
      {R"({"t":"loot","ts":1,"player_guid":2,"item":3} x)", "missing field `count`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.in), c.error) << c.in;
}

TEST(RaidEvent, EveryNestedContainerCountsAgainstTheBudget) {
  // The event's own object is the first level; an ignored member nests
  // further. 127 levels decode, 128 fail.
  auto with_depth = [](int levels) {
    // with_depth(n) puts n - 1 nested empty arrays in the ignored member x, so together with the
    // event object the input has n containers. with_depth(127) holds 126 opening brackets and
    // decodes; with_depth(128) holds 127 and exceeds the budget.
    int inner = levels - 1;
    return R"({"t":"loot","ts":1,"player_guid":2,"item":3,"count":4,"x":)" + std::string(inner, '[') +
           std::string(inner, ']') + "}";
  };
  EXPECT_EQ(error_of(with_depth(127)), "<ok>");
  std::string deep = with_depth(128);
  // Only the first 24 characters, the words recursion limit exceeded, are compared, so whatever
  // follows them is not fixed here.
  EXPECT_EQ(error_of(deep).substr(0, 24), "recursion limit exceeded");
}

TEST(RaidEvent, RoomSnapshotCarriesAWholeRoomStatus) {
  const std::string status =
      R"({"id":"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93","state":"active","raid_template_id":"t","mode_id":"m",)"
      R"("raid_name":"R","mode_label":"L","expansion":"wotlk","players":[],"min_players":1,"size":10,)"
      R"("auth_host":"a","auth_port":1,"world_host":"w","world_port":2,"created_at":5,"started_at":6,)"
      R"("creator_id":"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93"})";
  // The input puts status before t. The output moves t first and writes the nested RoomStatus back
  // byte for byte, keeping its member order and its empty players list.
  EXPECT_EQ(roundtrip(R"({"status":)" + status + R"(,"t":"room_snapshot"})"),
            R"({"t":"room_snapshot","status":)" + status + "}");
}

}  // namespace
}  // namespace qelvarn::model

// Room records: RoomStatus with its seats and loadouts, from reply text and
// from a parsed value, and written back for the user interface.
#include <gtest/gtest.h>

#include "json/json.h"
#include "model/room.h"

namespace qelvarn::model {
namespace {

// A complete PlayerLoadout with every optional part present. Each glyph list holds three entries,
// where null may stand in place of a number, and the float spellings must survive a round trip
// unchanged.
const std::string kLoadout =
    R"({"account":"acc","character_name":"Jaina","race":7,"class":8,"level":80,"map":631,)"
    R"("position":{"x":1.5,"y":-2.5,"z":0.1,"orientation":3.14159},)"
    R"("equipment":[{"slot":15,"item_entry":101,"perm_enchant":7,"gems":[21,21]}],)"
    R"("talents":"2305","glyphs":{"majors":[43,null,null],"minors":[null,null,null]},)"
    R"("consumables":[{"item_entry":102,"count":20}]})";
const std::string kSlot = R"({"player_id":"11111111-2222-3333-4444-555555555555","username":"jaina",)"
                          R"("display_name":"Jaina","ready":true,"loadout":)" +
                          kLoadout + R"(,"preset_id":null,"ilvl":245})";
// Members are listed in declaration order because the round-trip tests compare the written text
// with this constant byte for byte. created_at is negative and started_at is null.
const std::string kStatus =
    R"({"id":"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93","state":"ready_check","raid_template_id":"naxx",)"
    R"("mode_id":"n25","raid_name":"Naxxramas","mode_label":"25 Normal","expansion":"wotlk","players":[)" +
    kSlot +
    R"(],"min_players":10,"size":25,"auth_host":"a.example","auth_port":3724,"world_host":"w.example",)"
    R"("world_port":8085,"created_at":-1,"started_at":null,"creator_id":"11111111-2222-3333-4444-555555555555"})";

// Replaces only the first occurrence of from. When from is absent, EXPECT_NE records a failure and
// the text comes back unchanged.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// This is the direct route from text. It returns the error's message member, and the expected
// texts in this file carry no position.
std::string text_error(const std::string& text) {
  auto r = json::from_text<RoomStatus>(text);
  return r ? "<ok>" : r.error().message;
}

// This is the two-step route: parse into a value, then build the record from it. A parse failure
// is wrapped as <parse ...> so it cannot pass for a field error.
std::string value_error(const std::string& text) {
  auto v = json::parse_value(text);
  if (!v) return "<parse " + v.error().display() + ">";
  auto r = room_status_from_content(*v);
  return r ? "<ok>" : r.error().display();
}

TEST(RoomStatus, RoundTripsInDeclarationOrder) {
  auto s = json::from_text<RoomStatus>(kStatus);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->state, RoomState::ReadyCheck);
  EXPECT_EQ(s->players.at(0).loadout.glyphs->majors[0], 43);
  EXPECT_EQ(json::to_compact(*s), kStatus);
  // From a parsed value the same record results.
  auto v = json::parse_value(kStatus);
  ASSERT_TRUE(v);
  // Both routes must give equal records, not just equal text.
  EXPECT_EQ(*room_status_from_content(*v), *s);
}

TEST(RoomStatus, MembersInAnyOrderAndOptionalValues) {
  auto v = json::parse_free(kStatus);
  ASSERT_TRUE(v);
  // The free-form value writes its keys sorted: another order of members.
  auto s = json::from_text<RoomStatus>(json::to_compact(*v));
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(json::to_compact(*s), kStatus);

  // Without started_at the field is left empty and is written back as null, so the output still
  // equals kStatus. A 0, by contrast, is kept as a present value.
  auto without = json::from_text<RoomStatus>(replace(kStatus, R"("started_at":null,)", ""));
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->started_at);
  EXPECT_EQ(json::to_compact(*without), kStatus);
  auto zero = json::from_text<RoomStatus>(replace(kStatus, R"("started_at":null)", R"("started_at":0)"));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->started_at, 0);
}

TEST(RoomStatus, RefusedValues) {
  struct Case {
    std::string from, to, error;
  };
  // Each case edits kStatus once, and both routes must fail with the same message. 65536 and
  // 4294967296 are one past the u16 and u32 maxima. 3724.0 is refused even though it is a whole
  // number, and key names are case sensitive. gems, orientation and consumables take no null, and
  // majors needs exactly three entries. The players case adds "x":[ so the original player array
  // becomes the value of x and the text stays well formed.
  const Case cases[] = {
      {R"("auth_port":3724)", R"("auth_port":65536)", "invalid value: integer `65536`, expected u16"},
      {R"("auth_port":3724)", R"("auth_port":-1)", "invalid value: integer `-1`, expected u16"},
      {R"("auth_port":3724)", R"("auth_port":3724.0)", "invalid type: floating point `3724.0`, expected u16"},
      {R"("size":25)", R"("size":4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"("state":"ready_check")", R"("state":"Ready")",
       "unknown variant `Ready`, expected one of `waiting_for_players`, `ready_check`, `starting`, `ready`, `active`, "
       "`ended`, `failed`, `stopping`"},
      {R"("state":"ready_check",)", R"("state":"ready_check","state":"ready_check",)", "duplicate field `state`"},
      {R"("id":)", R"("ID":)", "missing field `id`"},
      {R"(,"creator_id":"11111111-2222-3333-4444-555555555555")", "", "missing field `creator_id`"},
      {R"("ready":true)", R"("ready":true,"ready":true)", "duplicate field `ready`"},
      {R"("ready":true)", R"("Ready":true)", "missing field `ready`"},
      {R"("ilvl":245)", R"("ilvl":65536)", "invalid value: integer `65536`, expected u16"},
      {R"("consumables":[{"item_entry":102,"count":20}])", R"("consumables":null)",
       "invalid type: null, expected a sequence"},
      {R"("equipment":[{"slot":15,"item_entry":101,"perm_enchant":7,"gems":[21,21]}],)", "",
       "missing field `equipment`"},
      {R"("gems":[21,21])", R"("gems":[21,null])", "invalid type: null, expected u32"},
      {R"("majors":[43,null,null])", R"("majors":[43,null])", "invalid length 2, expected an array of length 3"},
      {R"("orientation":3.14159)", R"("orientation":null)", "invalid type: null, expected f32"},
      {R"("players":[)", R"("players":{"a":1},"x":[)", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    std::string text = replace(kStatus, c.from, c.to);
    EXPECT_EQ(text_error(text), c.error) << text;
    EXPECT_EQ(value_error(text), c.error) << text;
  }
  // A room without players fails; an empty list is fine.
  std::string no_players = kStatus;
  // end points at the ] that closes the players array, so end + 2 - start spans from "players"
  // through the comma after it. One copy keeps the member as [], and the other removes it
  // entirely.
  auto start = no_players.find(R"("players":[)");
  auto end = no_players.find(R"(],"min_players")");
  std::string empty = no_players;
  empty.replace(start, end + 2 - start, R"("players":[],)");
  EXPECT_EQ(text_error(empty), "<ok>");
  no_players.replace(start, end + 2 - start, "");
  EXPECT_EQ(text_error(no_players), "missing field `players`");
}

TEST(RoomStatus, TrailingTextAndBodies) {
  // Trailing space, newline, carriage return and tab are accepted, while any other trailing
  // character is refused. An empty body and a null body fail with different messages.
  EXPECT_EQ(text_error(kStatus + " \n\r\t"), "<ok>");
  EXPECT_EQ(text_error(kStatus + "x"), "trailing characters");
  EXPECT_EQ(text_error(""), "EOF while parsing a value");
  EXPECT_EQ(text_error("null"), "invalid type: null, expected struct RoomStatus");
}

TEST(RoomStatus, ArrayFormOnBothRoutes) {
  // All 17 values appear in declaration order, and index 6 carries the expansion.
  const std::string values17 =
      R"(["3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93","active","t","m","R","L","tbc",[],1,10,"a",1,"w",2,5,null,)"
      R"("11111111-2222-3333-4444-555555555555"])";
  auto s = json::from_text<RoomStatus>(values17);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->expansion, Expansion::Tbc);
  EXPECT_EQ(value_error(values17), "<ok>");

  // Cutting at the last comma drops creator_id, which leaves 16 values.
  std::string values16 = values17.substr(0, values17.rfind(',')) + "]";
  EXPECT_EQ(text_error(values16), "invalid length 16, expected struct RoomStatus with 17 elements");
  EXPECT_EQ(value_error(values16), "invalid length 16, expected struct RoomStatus with 17 elements");
  std::string values18 = values17.substr(0, values17.size() - 1) + ",1]";
  // With an extra value the two routes give different messages. The text route reports trailing
  // characters, while the value route reports the length 18.
  EXPECT_EQ(text_error(values18), "trailing characters");
  EXPECT_EQ(value_error(values18), "invalid length 18, expected 17 elements in sequence");
}

TEST(RoomSlot, OptionalTrailingFieldsAndArrayForms) {
  const std::string required_only = R"({"player_id":"11111111-2222-3333-4444-555555555555","username":"u",)"
                                    R"("display_name":"U","ready":false,"loadout":)" +
                                    kLoadout + "}";
  auto slot = json::from_text<RoomSlot>(required_only);
  ASSERT_TRUE(slot) << slot.error().display();
  std::string written = json::to_compact(*slot);
  // A slot without preset_id and ilvl is accepted, and both are written as null. The 30-character
  // suffix checked is exactly ,"preset_id":null,"ilvl":null}.
  EXPECT_EQ(written.substr(written.size() - 30), R"(,"preset_id":null,"ilvl":null})");

  // Nine of the eleven loadout values, with equipment [] and talents null. The omitted glyphs and
  // consumables come out absent and empty. The eight-value form below also leaves out talents and
  // is refused.
  const std::string loadout9 = R"(["a","c",1,2,3,4,{"x":0,"y":0,"z":0,"orientation":0},[],null])";
  auto l = json::from_text<PlayerLoadout>(loadout9);
  ASSERT_TRUE(l) << l.error().display();
  EXPECT_FALSE(l->glyphs);
  EXPECT_TRUE(l->consumables.empty());
  // Whole numbers given for the position are written back as floats, so 0 becomes 0.0.
  EXPECT_EQ(json::to_compact(*l),
            R"({"account":"a","character_name":"c","race":1,"class":2,"level":3,"map":4,)"
            R"("position":{"x":0.0,"y":0.0,"z":0.0,"orientation":0.0},"equipment":[],"talents":null,"glyphs":null,)"
            R"("consumables":[]})");
  auto l8 = json::from_text<PlayerLoadout>(R"(["a","c",1,2,3,4,{"x":0,"y":0,"z":0,"orientation":0},[]])");
  ASSERT_FALSE(l8);
  EXPECT_EQ(l8.error().message, "invalid length 8, expected struct PlayerLoadout with 11 elements");

  // Six of the seven slot values, with preset_id null and ilvl left off. The five-value form below
  // is refused.
  const std::string slot6 = R"(["11111111-2222-3333-4444-555555555555","u","U",true,)" + loadout9 + ",null]";
  auto s6 = json::from_text<RoomSlot>(slot6);
  ASSERT_TRUE(s6) << s6.error().display();
  EXPECT_FALSE(s6->ilvl);
  auto s5 = json::from_text<RoomSlot>(R"(["11111111-2222-3333-4444-555555555555","u","U",true,)" + loadout9 + "]");
  ASSERT_FALSE(s5);
  EXPECT_EQ(s5.error().message, "invalid length 5, expected struct RoomSlot with 7 elements");
}

TEST(RoomSummaryAndBootEta, ReadAndWrite) {
  const std::string summary =
      R"([{"id":"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93","state":"waiting_for_players","raid_template_id":"t",)"
      R"("mode_id":"m","raid_name":"R","mode_label":"L","expansion":"vanilla","player_count":3,"size":40,)"
      R"("created_at":1700000000}])";
  // A RoomSummary list round-trips unchanged. A BootEtaResponse without median_sec writes it as
  // null, and the array [42,7] fills median_sec and then sample_count.
  auto list = json::from_text<std::vector<RoomSummary>>(summary);
  ASSERT_TRUE(list) << list.error().display();
  EXPECT_EQ(json::to_compact(*list), summary);
  auto eta = json::from_text<BootEtaResponse>(R"({"sample_count":7})");
  ASSERT_TRUE(eta);
  EXPECT_EQ(json::to_compact(*eta), R"({"median_sec":null,"sample_count":7})");
  EXPECT_EQ(json::to_compact(*json::from_text<BootEtaResponse>("[42,7]")), R"({"median_sec":42,"sample_count":7})");
}

}  // namespace
}  // namespace qelvarn::model

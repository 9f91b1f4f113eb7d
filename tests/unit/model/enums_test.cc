// Expansion and RoomState: texts, diagnostic names, variant lookups and
// their member writers.
#include <gtest/gtest.h>

#include "json/json.h"
#include "model/expansion.h"
#include "model/room_state.h"

namespace qelvarn::model {
namespace {

// to_string gives the lower-case text used in JSON, and diagnostic_name gives the CamelCase
// enumerator name. The lookups take only an exact, case-sensitive, untrimmed match. Their error
// lists every variant in declaration order.
TEST(Enumerations, TextsNamesAndLookups) {
  EXPECT_EQ(to_string(Expansion::Vanilla), "vanilla");
  EXPECT_EQ(to_string(Expansion::Wotlk), "wotlk");
  EXPECT_EQ(*expansion_variant_ids("tbc"), Expansion::Tbc);
  EXPECT_EQ(to_string(RoomState::Stopping), "stopping");
  EXPECT_EQ(diagnostic_name(RoomState::ReadyCheck), "ReadyCheck");
  EXPECT_EQ(diagnostic_name(RoomState::WaitingForPlayers), "WaitingForPlayers");
  EXPECT_EQ(*room_state_variant_ids("ready_check"), RoomState::ReadyCheck);
  // Refused: a different case, a leading or trailing space, an unknown name and the empty text.
  for (std::string bad : {"Vanilla", " tbc", "wotlk ", "cataclysm", ""}) {
    auto r = expansion_variant_ids(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "unknown variant `" + bad + "`, expected one of `vanilla`, `tbc`, `wotlk`");
  }
  auto r = room_state_variant_ids("Ready");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "unknown variant `Ready`, expected one of `waiting_for_players`, `ready_check`, `starting`, `ready`, "
            "`active`, `ended`, `failed`, `stopping`");
}

// Members go between begin_json_object and end_json_object. The expected text shows a comma before
// every member but the first.
TEST(Enumerations, MemberWritersFollowTheObjectState) {
  json::Writer w;
  json::begin_json_object(w);
  // Cast value 7 is the eighth variant in the listed order, which is stopping.
  write_room_state_field(w, static_cast<RoomState>(7));
  write_expansion_field(w, Expansion::Wotlk);
  json::write_u8_field(w, "u8", 255);
  json::write_i64_field(w, "i64", -5);
  // 1e13f is written in exponent form as 1e+13.
  json::write_f32_field(w, "f", 1e13f);
  // An empty optional is written as null, not left out.
  json::write_optional_str_field(w, "s", std::optional<std::string>{});
  // parse_uuid accepts 32 upper-case hex digits without dashes. The id is written lower-case with
  // dashes.
  json::write_uuid_field(w, "id", *json::parse_uuid("3F2C8A4E0B1D4C5E9F7A2D6E8B1C0A93"));
  json::end_json_object(w);
  EXPECT_EQ(w.str(),
            R"({"state":"stopping","expansion":"wotlk","u8":255,"i64":-5,"f":1e+13,"s":null,)"
            R"("id":"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93"})");

  // Pretty style puts each member on its own line, indented two spaces, with ": " after the key
  // and no newline after the closing brace.
  json::Writer pretty(json::Style::Pretty);
  json::begin_json_object(pretty);
  json::write_u32_field(pretty, "config_version", 1);
  json::write_optional_string_field_pretty(pretty, "orchestrator_url", std::optional<std::string>{"https://x"});
  json::end_json_object(pretty);
  EXPECT_EQ(pretty.str(), "{\n  \"config_version\": 1,\n  \"orchestrator_url\": \"https://x\"\n}");
}

}  // namespace
}  // namespace qelvarn::model

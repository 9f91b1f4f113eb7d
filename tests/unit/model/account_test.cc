// Account records: PlayerProfile and AuthResponse as they come from the
// orchestrator and as the profile goes to the user interface.
#include <gtest/gtest.h>

#include "json/ipc.h"
#include "json/json.h"
#include "model/account.h"

namespace qelvarn::model {
namespace {

// The six keys in the order to_compact writes them. The output must equal this text byte for byte.
// The negative points_balance shows that field is signed.
const std::string kProfile =
    R"({"player_id":"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93","username":"arthas","display_name":"Arthas",)"
    R"("level":12,"points_balance":-5,"total_points_earned":900})";

// Unknown keys, nested ones included, are skipped on reading and are not written back.
TEST(PlayerProfile, ReadsAndWritesBackExactlyTheSixKeys) {
  std::string with_extra = kProfile;
  // Inserting at 1 puts the extra keys right after the opening brace.
  with_extra.insert(1, R"("avatar_url":"https://x/a.png","nested":{"a":[1,2]},)");
  auto p = json::from_text<PlayerProfile>(with_extra);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->username, "arthas");
  EXPECT_EQ(p->points_balance, -5);
  EXPECT_EQ(json::to_compact(*p), kProfile);
  // The array form holds the six values in declaration order.
  auto a = json::from_text<PlayerProfile>(
      R"(["3F2C8A4E-0B1D-4C5E-9F7A-2D6E8B1C0A93","arthas","Arthas",12,-5,900])");
  ASSERT_TRUE(a) << a.error().display();
  // The upper-case id in the array form reads to a profile equal to the lower-case one, so the id
  // is compared as a value and not as text.
  EXPECT_EQ(*a, *p);
}

// Each case makes one text replacement in kProfile. level must fit u32, so 4294967296 (2^32) is
// refused as one past the top. A removed key and a repeated key are both refused.
TEST(PlayerProfile, RefusesValuesOutsideTheirKind) {
  struct Case {
    std::string from, to, error;
  };
  const Case cases[] = {
      {"\"level\":12", "\"level\":4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"\"level\":12", "\"level\":-1", "invalid value: integer `-1`, expected u32"},
      {"\"level\":12", "\"level\":1.5", "invalid type: floating point `1.5`, expected u32"},
      {"\"level\":12", "\"level\":null", "invalid type: null, expected u32"},
      {"\"username\":\"arthas\"", "\"username\":null", "invalid type: null, expected a string"},
      {"\"username\":\"arthas\",", "", "missing field `username`"},
      {"\"level\":12,", "\"level\":12,\"level\":12,", "duplicate field `level`"},
  };
  for (const auto& c : cases) {
    std::string text = kProfile;
    // find picks the first occurrence, which is the only one in kProfile.
    text.replace(text.find(c.from), c.from.size(), c.to);
    auto r = json::from_text<PlayerProfile>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, c.error) << text;
    // The error also carries a position, and a line of 0 would mean none was set.
    EXPECT_GT(r.error().line, 0u);
  }
}

TEST(AuthResponse, ObjectAndArrayForms) {
  auto r = json::from_text<AuthResponse>(R"({"token":"tok","profile":)" + kProfile + "}");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->token, "tok");
  EXPECT_EQ(r->profile.display_name, "Arthas");
  auto a = json::from_text<AuthResponse>(
      R"(["tok",["3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93","arthas","Arthas",12,-5,900]])");
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(*a, *r);

  struct Case {
    std::string text, error;
  };
  // display() appends the position. `{"token":"tok"}` is 15 characters long, so the missing field
  // is reported at its closing brace in column 15. `["tok"]` likewise ends at column 7.
  const Case cases[] = {
      {R"({"token":"tok"})", "missing field `profile` at line 1 column 15"},
      {R"({"token":"tok","profile":null})", "invalid type: null, expected struct PlayerProfile at line 1 column 29"},
      {R"({"token":"tok","profile":)" + kProfile + "} {}", "trailing characters at line 1 column 181"},
      {R"(["tok"])", "invalid length 1, expected struct AuthResponse with 2 elements at line 1 column 7"},
      {R"(["tok",["3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93","a","A",1,2]])",
       "invalid length 5, expected struct PlayerProfile with 6 elements at line 1 column 59"},
  };
  for (const auto& c : cases) {
    auto e = json::from_text<AuthResponse>(c.text);
    ASSERT_FALSE(e) << c.text;
    EXPECT_EQ(e.error().display(), c.error);
  }
}

// read_ipc takes a value already parsed by nlohmann::json, not text.
TEST(PlayerProfile, ReadsAsAnIpcArgument) {
  auto p = json::read_ipc<PlayerProfile>(nlohmann::json::parse(kProfile));
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(json::to_compact(*p), kProfile);
}

}  // namespace
}  // namespace qelvarn::model

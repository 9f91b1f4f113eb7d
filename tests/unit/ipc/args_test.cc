/*
 * Tests for reading typed arguments out of an IPC `Call`. `read_arg` reads a required key and
 * `read_opt_arg` reads a key that may be absent. Every rejection text starts with "invalid args
 * `key` for command `cmd`: " and a detail follows it. Range checks apply to integer targets,
 * enumerations match their exact word, and a call carrying a bytes payload refuses every key.
 */
#include "ipc/args.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "model/expansion.h"

namespace qelvarn {
namespace {

// Builds a `Call` around the parsed JSON arguments, held as a shared const tree; `bytes` marks the
// call as carrying a bytes payload, and the last two constructor arguments are passed as null.
Call make_call(std::string name, const char* args_json, bool bytes = false) {
  // `nlohmann::json::parse` throws on malformed text, so every fixture here must be valid JSON.
  auto args = std::make_shared<const nlohmann::json>(nlohmann::json::parse(args_json));
  return Call(std::move(name), args, bytes, nullptr, nullptr);
}

TEST(CommandArgs, RequiredArgumentsAndTheirRejectionTexts) {
  {
    // The unrelated key "extra" does not prevent reading "username".
    Call c = make_call("login", R"({"username":"a","password":"b","extra":1})");
    auto u = read_arg<std::string>(c, "username");
    ASSERT_TRUE(u);
    EXPECT_EQ(*u, "a");
  }
  struct Case {
    const char* cmd;
    const char* args;
    const char* key;
    const char* text;
  } cases[] = {
      {"join_room", R"({"room_id":"x"})", "roomId",
       "invalid args `roomId` for command `join_room`: command join_room missing required key roomId"},
      {"login", R"({"username":null})", "username", nullptr},
      {"login", R"({"username":5})", "username", nullptr},
      {"fetch_item_tooltip", R"({"itemId":-1})", "itemId", nullptr},
      {"fetch_item_tooltip", R"({"itemId":1.5})", "itemId", nullptr},
      {"fetch_item_tooltip", R"({"itemId":4294967296})", "itemId", nullptr},
  };
  for (const auto& c : cases) {
    Call call = make_call(c.cmd, c.args);
    // Seeded with an error so that both branches can assign it; in the integer branch only the
    // error text is copied across, letting one check serve both target types.
    Result<std::string, std::string> r = Err(std::string());
    // The itemId inputs -1, 1.5 and 4294967296 (2^32, one past the u32 maximum) must all be
    // refused.
    if (std::string_view(c.key) == "itemId") {
      auto n = read_arg<std::uint32_t>(call, c.key);
      ASSERT_FALSE(n) << c.args;
      r = Err(n.error());
    } else {
      r = read_arg<std::string>(call, c.key);
      ASSERT_FALSE(r) << c.args;
    }
    std::string prefix = std::string("invalid args `") + c.key + "` for command `" + c.cmd + "`: ";
    // `rfind(prefix, 0) == 0` is a starts-with test.
    EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), prefix.size()) << "detail missing: " << r.error();
    // Only the join_room case pins the whole text: the command reads the key "roomId", and the
    // supplied "room_id" does not match it.
    if (c.text) EXPECT_EQ(r.error(), c.text);
  }
}

TEST(CommandArgs, OptionalArgumentsReadMissingAndNullAsAbsent) {
  // A null "class" and a missing "inventoryType" both give a successful read that holds an empty
  // optional.
  Call call = make_call("get_items", R"({"class":null,"expansion":"tbc"})");
  auto cls = read_opt_arg<std::uint8_t>(call, "class");
  ASSERT_TRUE(cls);
  EXPECT_FALSE(*cls);
  auto inv = read_opt_arg<std::uint8_t>(call, "inventoryType");
  ASSERT_TRUE(inv);
  EXPECT_FALSE(*inv);
  auto exp = read_opt_arg<std::string>(call, "expansion");
  ASSERT_TRUE(exp);
  EXPECT_EQ(exp->value(), "tbc");

  // 300 exceeds the u8 maximum of 255, so it is an error rather than an absent value.
  Call big = make_call("get_items", R"({"class":300})");
  auto r = read_opt_arg<std::uint8_t>(big, "class");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("invalid args `class` for command `get_items`: ", 0), 0u);
}

TEST(CommandArgs, EnumerationArgumentsAreReadByTheirExactWord) {
  Call ok = make_call("fetch_item_tooltip", R"({"expansion":"wotlk"})");
  auto e = read_arg<model::Expansion>(ok, "expansion");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, model::Expansion::Wotlk);
  // "cataclysm" is not a variant, and "WOTLK" shows that the match is case-sensitive.
  for (const char* bad : {R"({"expansion":"cataclysm"})", R"({"expansion":"WOTLK"})"}) {
    Call call = make_call("fetch_item_tooltip", bad);
    auto r = read_arg<model::Expansion>(call, "expansion");
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find("unknown variant"), std::string::npos) << r.error();
  }
}

TEST(CommandArgs, BytesPayloadIsRefusedForEveryKey) {
  Call call = make_call("login", "{}", true);
  auto r = read_arg<std::string>(call, "username");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `username` for command `login`: command login expected a value for key username but the "
            "IPC call used a bytes payload");
  // The optional reader refuses a bytes payload too, even for a key that would otherwise simply be
  // absent.
  EXPECT_FALSE(read_opt_arg<std::string>(call, "x"));
}

}  // namespace
}  // namespace qelvarn

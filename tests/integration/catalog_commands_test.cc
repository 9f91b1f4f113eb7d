// The catalog commands through the headless program against the
// orchestrator test double seeded with its catalog fixtures: the query
// strings they build, the records they write back, and their failure texts.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "headless_program.h"

namespace qelvarn {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::OrchestratorDouble;
using testing::SignedInProgram;
using TReply = testing::Reply;

// Every orchestrator failure below starts with this prefix. kDecode is the one text the cases
// expect for any reply body that cannot be read into the command's records, whichever command sent
// it, so a decoding failure never says which field broke.
const std::string kApi = "orchestrator API error: ";
const std::string kDecode = kApi + "error decoding response body";

#ifdef QELVARN_HEADLESS_BIN
// With the program's path compiled in, the macro expands to nothing. Otherwise each test skips at
// its first statement, before a SignedInProgram is built.
#define REQUIRE_HEADLESS()
#else
#define REQUIRE_HEADLESS() GTEST_SKIP() << "the headless program is not part of this build"
#endif

// One expectation for expect_targets: the command name, its argument object, and the exact request
// target (path plus query) it must send. The helper's prefix is prepended to the target before
// comparing.
struct TargetCase {
  std::string cmd;
  json args;
  std::string target;
};

// Runs each call and checks the one GET it sent.
void expect_targets(SignedInProgram& p, const std::vector<TargetCase>& cases, const std::string& prefix = {}) {
  // Requests are cleared before each call, so requests() holds only that call's traffic, and the
  // size check proves the command sends exactly one request with no retry or follow-up. An
  // ASSERT_EQ failure inside this void helper returns from the helper, so the cases after a
  // failing one are not run.
  for (const auto& c : cases) {
    p.orch.clear_requests();
    Answer a = p.app.call(c.cmd, c.args);
    // A timeout does not stop the checks below, so a hung command still shows what it sent.
    EXPECT_FALSE(a.timed_out) << c.cmd << " " << c.args.dump();
    auto reqs = p.orch.requests();
    ASSERT_EQ(reqs.size(), 1u) << c.cmd << " " << c.args.dump();
    EXPECT_EQ(reqs[0].method, "GET");
    // With prefix "/" and target "/v1/items", the expected target is "//v1/items".
    EXPECT_EQ(reqs[0].target, prefix + c.target) << c.cmd << " " << c.args.dump();
    // Every catalog GET carries the signed-in token as a bearer credential and has an empty body.
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + p.token);
    EXPECT_TRUE(reqs[0].body.empty());
  }
}

// Null-valued keys count as absent, while an empty string is still sent ("expansion="). Query
// parts follow each command's own order, not the argument order: inventoryType 17, class 1,
// expansion "wotlk" become "expansion=wotlk&class=1&inventory_type=17", and gems put color before
// expansion. Repeated entries are kept and joined with commas. Talents, glyphs and consumables
// take the expansion as a path segment, so an empty one leaves "/v1/talents/".
TEST(CatalogCommandsTest, QueriesCarryTheGivenPartsInTheirFixedOrder) {
  REQUIRE_HEADLESS();
  SignedInProgram p;
  ASSERT_TRUE(p.signed_in);
  // Zero values such as class 0 and inventoryType 0 are sent, so only null or a missing key leaves
  // a part out. 4294967295 goes into the entries list unchanged, while 4294967296 is refused in
  // the argument test below.
  expect_targets(p, {
      {"get_items", json::object(), "/v1/items"},
      {"get_items", {{"expansion", nullptr}, {"class", nullptr}, {"inventoryType", nullptr}}, "/v1/items"},
      {"get_items", {{"class", 0}}, "/v1/items?class=0"},
      {"get_items", {{"inventoryType", 5}}, "/v1/items?inventory_type=5"},
      {"get_items", {{"expansion", ""}, {"inventoryType", 2}}, "/v1/items?expansion=&inventory_type=2"},
      {"get_items", {{"inventoryType", 17}, {"class", 1}, {"expansion", "wotlk"}},
       "/v1/items?expansion=wotlk&class=1&inventory_type=17"},
      {"get_items", {{"class", 255}, {"inventoryType", 0}}, "/v1/items?class=255&inventory_type=0"},
      {"get_items_by_entries", {{"itemEntries", {40000, 40000, 7}}, {"expansion", "tbc"}},
       "/v1/items?expansion=tbc&entries=40000,40000,7"},
      {"get_items_by_entries", {{"itemEntries", {4294967295u}}, {"expansion", ""}},
       "/v1/items?expansion=&entries=4294967295"},
      {"get_enchants", json::object(), "/v1/enchants"},
      {"get_enchants", {{"expansion", nullptr}}, "/v1/enchants"},
      {"get_enchants", {{"expansion", ""}}, "/v1/enchants?expansion="},
      {"get_enchants", {{"expansion", "mists"}}, "/v1/enchants?expansion=mists"},
      {"get_gems", json::object(), "/v1/gems"},
      {"get_gems", {{"color", nullptr}, {"expansion", nullptr}}, "/v1/gems"},
      {"get_gems", {{"expansion", "wotlk"}}, "/v1/gems?expansion=wotlk"},
      {"get_gems", {{"color", "red"}}, "/v1/gems?color=red"},
      {"get_gems", {{"expansion", "wotlk"}, {"color", "red"}}, "/v1/gems?color=red&expansion=wotlk"},
      {"get_gems", {{"color", ""}}, "/v1/gems?color="},
      {"get_consumables", {{"expansion", "cataclysm"}}, "/v1/consumables/cataclysm"},
      {"fetch_talents", {{"expansion", "wotlk"}}, "/v1/talents/wotlk"},
      {"fetch_talents", {{"expansion", ""}}, "/v1/talents/"},
      {"fetch_glyphs", {{"expansion", "wotlk"}}, "/v1/glyphs/wotlk"},
  });
}

// Reserved characters in values are percent-encoded, so a value can add neither query parts nor
// path segments. "wotlk&class=1" becomes "wotlk%26class%3D1", a space becomes %20, "%" becomes
// %25, "?" becomes %3F and "/" in a path segment becomes %2F. A path segment of ".." is sent as
// "%2E%2E".
TEST(CatalogCommandsTest, ValuesArePercentEncodedAndTheBaseIsNotTrimmed) {
  REQUIRE_HEADLESS();
  // The base here ends in "/" and expect_targets gets "/" as its prefix, so every expected target
  // starts with two slashes, e.g. "//v1/enchants?expansion=100%25%3F": the base is joined to the
  // path as given, with no slash removed.
  SignedInProgram p("/");
  ASSERT_TRUE(p.signed_in);
  expect_targets(p,
                 {
                     {"get_items", {{"expansion", "wotlk&class=1"}}, "/v1/items?expansion=wotlk%26class%3D1"},
                     {"get_items_by_entries", {{"itemEntries", {7}}, {"expansion", "a#b"}},
                      "/v1/items?expansion=a%23b&entries=7"},
                     {"get_gems", {{"color", "red&expansion=tbc"}, {"expansion", "x y"}},
                      "/v1/gems?color=red%26expansion%3Dtbc&expansion=x%20y"},
                     {"get_enchants", {{"expansion", "100%?"}}, "/v1/enchants?expansion=100%25%3F"},
                     {"get_consumables", {{"expansion", "../players/me"}}, "/v1/consumables/..%2Fplayers%2Fme"},
                     {"fetch_talents", {{"expansion", ".."}}, "/v1/talents/%2E%2E"},
                     {"fetch_glyphs", {{"expansion", "wotlk?x=1"}}, "/v1/glyphs/wotlk%3Fx%3D1"},
                 },
                 "/");
}

TEST(CatalogCommandsTest, ItemsComeBackInReplyOrderWithEveryKey) {
  REQUIRE_HEADLESS();
  SignedInProgram p;
  ASSERT_TRUE(p.signed_in);

  // Entries in reply order (the catalog's), not in request order; a missing
  // socket list is written as [].
  Answer a = p.app.call("get_items_by_entries", {{"itemEntries", {17182, 19019, 99999}}, {"expansion", "vanilla"}});
  // Entry 17182 is asked for first, but 19019 comes first, following the reply. 99999 yields
  // neither a record nor an error.
  EXPECT_EQ(a.ok,
            R"([{"item_entry":19019,"expansion":"vanilla","name":"Thunderfury, Blessed Blade of the Windseeker",)"
            R"("quality":5,"item_level":80,"inventory_type":13,"subclass":7,"allowed_class":4294967295,)"
            R"("socket_count":0,"socket_colors":[],"icon_slug":"inv_sword_39"},)"
            R"({"item_entry":17182,"expansion":"vanilla","name":"Sulfuras, Hand of Ragnaros","quality":5,)"
            R"("item_level":80,"inventory_type":17,"subclass":5,"allowed_class":4294967295,"socket_count":0,)"
            R"("socket_colors":[],"icon_slug":"inv_hammer_unique_sulfuras"}])");

  // The picker's query for a warrior's two-handers.
  a = p.app.call("get_items", {{"expansion", "wotlk"}, {"class", 1}, {"inventoryType", 17}});
  // The ok text is checked before value(), so a failure shows the program's error text instead of
  // a parse failure.
  ASSERT_TRUE(a.ok) << a.err.value_or("");
  std::vector<std::string> names;
  for (const auto& item : a.value()) names.push_back(item["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Glorenzelg, High-Blade of the Silver Hand", "Bryntroll, the Bone Arbiter",
                                             "Shadowmourne"}));
  // value()[2] is Shadowmourne, the item with sockets; its colours keep their reply order, repeats
  // included.
  EXPECT_EQ(a.value()[2]["socket_colors"], json({"red", "red", "yellow"}));

  // The whole catalog passes through unchanged (every fixture item is valid).
  a = p.app.call("get_items");
  ASSERT_TRUE(a.ok) << a.err.value_or("");
  json expected = OrchestratorDouble::fixture("items.json");
  // Items whose fixture record lacks socket_colors get the [] the command writes. With that added,
  // equality shows the command neither drops nor adds any other key or item.
  for (auto& item : expected)
    if (!item.contains("socket_colors")) item["socket_colors"] = json::array();
  EXPECT_EQ(a.value(), expected);

  // An empty list is answered at once: nothing is sent, not even to an
  // unreachable orchestrator without a token.
  p.orch.clear_requests();
  // An empty entry list is answered with "[]", and request_count stays at zero.
  EXPECT_EQ(p.app.call("get_items_by_entries", {{"itemEntries", json::array()}, {"expansion", "wotlk"}}).ok, "[]");
  EXPECT_EQ(p.orch.request_count(), 0u);
  // A fresh home holds no session, and the orchestrator URL points at a local port. "[]" still
  // comes back, so the empty-list answer needs neither a token nor a connection.
  testing::TempDir home;
  testing::HeadlessProgram offline(home.path(), {"QELVARN_ORCHESTRATOR_URL=http://127.0.0.1:9"});
  EXPECT_EQ(offline.call("get_items_by_entries", {{"itemEntries", json::array()}, {"expansion", ""}}).ok, "[]");
}

TEST(CatalogCommandsTest, EnchantsGemsAndConsumablesAreWrittenWithTheirDefaults) {
  REQUIRE_HEADLESS();
  SignedInProgram p;
  ASSERT_TRUE(p.signed_in);

  // Enchantments: defaults for absent keys, required_class and runeforge
  // left out when empty or false, the extra "expansion" key dropped.
  Answer a = p.app.call("get_enchants", {{"expansion", "wotlk"}});
  ASSERT_TRUE(a.ok) << a.err.value_or("");
  const std::string& e = *a.ok;
  EXPECT_NE(e.find(R"({"id":3839,"name":"Enchant Ring - Assault","applicable_slots":[11],)"
                   R"("description":"+40 Attack Power","icon_slug":"","power_rank":0})"),
            std::string::npos);
  EXPECT_NE(e.find(R"({"id":3368,"name":"Rune of the Fallen Crusader","applicable_slots":[13,17,21,22],)"
                   R"("description":"Chance to heal and increase total Strength by 15% for 15 sec.",)"
                   R"("icon_slug":"spell_holy_retributionaura","power_rank":10,"required_class":[6],"runeforge":true})"),
            std::string::npos);
  // Searching the whole text for the quoted key shows that no record carries it.
  EXPECT_EQ(e.find("\"expansion\""), std::string::npos);
  // value() parses the text back, so its size is the record count: 21 for wotlk.
  EXPECT_EQ(a.value().size(), 21u);
  a = p.app.call("get_enchants", {{"expansion", "tbc"}});
  // The tbc list holds two enchants; neither carries required_class or runeforge, so both records
  // end at power_rank.
  EXPECT_EQ(a.ok, R"([{"id":2673,"name":"Enchant Weapon - Mongoose","applicable_slots":[13,17,21,22],)"
                  R"("description":"Sometimes increases Agility by 120 and attack speed by 2%.",)"
                  R"("icon_slug":"inv_enchant_formulagood_01","power_rank":8},)"
                  R"({"id":2621,"name":"Enchant Cloak - Subtlety","applicable_slots":[16],)"
                  R"("description":"Decreases threat caused by 2%.","icon_slug":"inv_enchant_formulagood_01",)"
                  R"("power_rank":4}])");

  // Gems: six keys, the seeded "expansion" dropped; every colour present.
  a = p.app.call("get_gems", {{"expansion", "wotlk"}});
  ASSERT_TRUE(a.ok) << a.err.value_or("");
  // rfind(prefix, 0) == 0 tests that the text starts with the prefix, here the first gem record
  // with its six keys in order.
  EXPECT_EQ(a.ok->rfind(R"([{"item_entry":40111,"enchant_id":3732,"name":"Bold Cardinal Ruby","color":"red",)"
                        R"("icon_slug":"inv_jewelcrafting_gem_37","stats":"+20 Strength"},)",
                        0),
            0u);
  std::set<std::string> colours;
  for (const auto& g : a.value()) colours.insert(g["color"]);
  // Only which colours occur in the wotlk list is checked, not how many gems have each.
  EXPECT_EQ(colours, (std::set<std::string>{"blue", "green", "meta", "orange", "prismatic", "purple", "red", "yellow"}));
  // Both filters apply together, leaving the one tbc meta gem.
  a = p.app.call("get_gems", {{"color", "meta"}, {"expansion", "tbc"}});
  EXPECT_EQ(a.ok, R"([{"item_entry":32409,"enchant_id":3039,"name":"Relentless Earthstorm Diamond","color":"meta",)"
                  R"("icon_slug":"inv_misc_gem_diamond_07","stats":"+12 Agility and 3% Increased Critical Damage"}])");

  // Consumables: eleven keys; absent spell charges are five zeros, -1 stays.
  a = p.app.call("get_consumables", {{"expansion", "wotlk"}});
  ASSERT_TRUE(a.ok) << a.err.value_or("");
  // The wotlk reply holds 20 consumables.
  EXPECT_EQ(a.value().size(), 20u);
  // A starts-with check on the first record fixes its eleven keys in order, from item_entry to
  // spellcharges.
  EXPECT_EQ(a.ok->rfind(R"([{"item_entry":46377,"expansion":"wotlk","name":"Flask of Endless Rage",)"
                        R"("icon_slug":"inv_alchemy_endlessflask_06","category":"flask","quality":1,"item_level":80,)"
                        R"("required_level":75,"stackable":20,"allowed_class":4294967295,"spellcharges":[-1,0,0,0,0]},)",
                        0),
            0u);
  // The match starts at the name, so only the tail of this food record is fixed, not its
  // item_entry or expansion.
  EXPECT_NE(a.ok->find(R"("name":"Firecracker Salmon",)"
                       R"("icon_slug":"inv_misc_fish_50","category":"food","quality":1,"item_level":80,)"
                       R"("required_level":70,"stackable":20,"allowed_class":4294967295,"spellcharges":[0,0,0,0,0]})"),
            std::string::npos);
  std::set<std::string> categories;
  for (const auto& c : a.value()) categories.insert(c["category"]);
  // Only the number of distinct categories is fixed (six), not their names.
  EXPECT_EQ(categories.size(), 6u);
}

// Talents and glyphs are not checked against records. Whatever JSON the reply holds is parsed and
// written again compactly, with object keys sorted.
TEST(CatalogCommandsTest, TalentsAndGlyphsPassOnAnyValueWithSortedKeys) {
  REQUIRE_HEADLESS();
  SignedInProgram p;
  ASSERT_TRUE(p.signed_in);

  Answer a = p.app.call("fetch_talents", {{"expansion", "wotlk"}});
  ASSERT_TRUE(a.ok) << a.err.value_or("");
  // Equality with the fixture shows nothing is added or lost. The prefix check then fixes the text
  // form: keys sorted ("background_slug" before "icon_slug" before "name" before "talents") and
  // nulls kept.
  EXPECT_EQ(a.value(), OrchestratorDouble::fixture("talents_wotlk.json"));
  EXPECT_EQ(a.ok->rfind(R"({"classes":{"1":{"trees":[{"background_slug":"warriorarms",)"
                        R"("icon_slug":"ability_warrior_savageblow","name":"Arms","talents":[)"
                        R"({"col":0,"icon_slug":"ability_rogue_ambush","id":121,"max_rank":3,)"
                        R"("name":"Improved Heroic Strike","requires_talent_id":null,"row":0,)"
                        R"("spell_ranks":[16100,16101,16102]},)",
                        0),
            0u);
  a = p.app.call("fetch_glyphs", {{"expansion", "wotlk"}});
  ASSERT_TRUE(a.ok) << a.err.value_or("");
  EXPECT_EQ(a.value(), OrchestratorDouble::fixture("glyphs_wotlk.json"));
  EXPECT_EQ(a.ok->rfind(R"({"classes":{"1":[{"id":489,"item_entry":43421,"name":"Glyph of Mortal Strike","type":"major"},)",
                        0),
            0u);

  struct Case {
    std::string body;
    std::string result;
  };
  // The cases cover nested keys sorted at every depth and a repeated key keeping its last value.
  // They also cover removed whitespace, non-object tops such as null, [] and a bare string passed
  // on, and the largest unsigned and smallest signed 64-bit integers written back exactly.
  const std::vector<Case> cases = {
      {R"({"b":1,"a":{"d":[3,{"z":1,"y":2}],"c":null}})", R"({"a":{"c":null,"d":[3,{"y":2,"z":1}]},"b":1})"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
      {"{\n  \"x\" : [ 1 ,\t2 ]\r\n}\n", R"({"x":[1,2]})"},
      {"null", "null"},
      {"[]", "[]"},
      {R"("text")", R"("text")"},
      {"[18446744073709551615,-9223372036854775808,0.5]", "[18446744073709551615,-9223372036854775808,0.5]"},
  };
  for (const auto& c : cases) {
    p.orch.script("GET", "/v1/glyphs/*", TReply::text(200, c.body, "application/json"));
    EXPECT_EQ(p.app.call("fetch_glyphs", {{"expansion", "tbc"}}).ok, c.result) << c.body;
  }
}

TEST(CatalogCommandsTest, StatusesAndMalformedRepliesGiveTheirTexts) {
  REQUIRE_HEADLESS();
  SignedInProgram p;
  ASSERT_TRUE(p.signed_in);
  // The first fixture record of each kind is a valid base that each case below changes in one key.
  const json item = OrchestratorDouble::fixture("items.json")[0];
  const json enchant = OrchestratorDouble::fixture("enchants.json")[0];
  const json gem = OrchestratorDouble::fixture("gems.json")[0];
  const json consumable = OrchestratorDouble::fixture("consumables.json")[0];
  // with and without copy the record, change one key and wrap the result in a one-element array,
  // the list shape the commands decode, so only the changed key can cause a rejection.
  auto with = [](json v, const std::string& key, json value) {
    v[key] = std::move(value);
    return json::array({std::move(v)});
  };
  auto without = [](json v, const std::string& key) {
    v.erase(key);
    return json::array({std::move(v)});
  };
  // dup writes the record with a second member inserted before its closing brace: {"a":1} with
  // "\"a\":2" gives [{"a":1,"a":2}]. Items refuse this, while the talents test shows generic JSON
  // keeps the last value.
  auto dup = [](const json& v, const std::string& member) {
    std::string s = v.dump();
    return "[" + s.insert(s.size() - 1, "," + member) + "]";
  };

  // Each case scripts one reply for its pattern and calls the command. Positional arrays are
  // accepted as records: six values for a gem, ten or eleven for a consumable (five zero spell
  // charges when the eleventh is left out), and four or eight for an enchant. In the eight-value
  // enchant, an empty required_class and a false runeforge are left out of the result.
  struct Case {
    std::string cmd;
    json args;
    std::string pattern;
    TReply reply;
    std::string text;  // the expected rejection, or "ok:" and the result
  };
  const json wotlk = {{"expansion", "wotlk"}};
  const json entries = {{"itemEntries", {51227}}, {"expansion", "wotlk"}};
  // A status failure names an operation that can differ from the command (get_items reports
  // list_items). The fetch commands add the expansion as sent, unencoded ("a b"), followed by a
  // colon. A 300 fails like a 404 or 503, while a 204 reaches decoding and fails there on its
  // empty body. Out-of-range numbers (quality 256, power_rank 65536, slot 256, stackable -1), an
  // id written as 7.0, null for a list or flag, "Flask" instead of "flask", and four spell charges
  // are all refused.
  const std::vector<Case> cases = {
      // Statuses (bodies ignored).
      {"get_items", json::object(), "/v1/items", TReply::json(404, json::array()), kApi + "list_items 404 Not Found"},
      {"get_items_by_entries", entries, "/v1/items", TReply::empty(401),
       kApi + "get_items_by_entries 401 Unauthorized"},
      {"fetch_talents", wotlk, "/v1/talents/*", TReply::empty(404), kApi + "fetch_talents wotlk: 404 Not Found"},
      {"fetch_talents", {{"expansion", "a b"}}, "/v1/talents/*", TReply::empty(404),
       kApi + "fetch_talents a b: 404 Not Found"},
      {"fetch_glyphs", {{"expansion", "tbc"}}, "/v1/glyphs/*", TReply::json(500, json::object()),
       kApi + "fetch_glyphs tbc: 500 Internal Server Error"},
      {"get_enchants", json::object(), "/v1/enchants", TReply::empty(401), kApi + "list_enchants 401 Unauthorized"},
      {"get_enchants", json::object(), "/v1/enchants", TReply::json(500, json::array()),
       kApi + "list_enchants 500 Internal Server Error"},
      {"get_gems", json::object(), "/v1/gems", TReply::empty(404), kApi + "list_gems 404 Not Found"},
      {"get_consumables", wotlk, "/v1/consumables/*", TReply::empty(503),
       kApi + "list_consumables 503 Service Unavailable"},
      {"get_consumables", wotlk, "/v1/consumables/*", TReply::empty(300),
       kApi + "list_consumables 300 Multiple Choices"},
      // Bodies that break the records.
      {"get_items", json::object(), "/v1/items", TReply::empty(204), kDecode},
      {"get_items", json::object(), "/v1/items", TReply::json(200, item), kDecode},
      {"get_items", json::object(), "/v1/items", TReply::json(200, with(item, "expansion", "cataclysm")), kDecode},
      {"get_items", json::object(), "/v1/items", TReply::json(200, with(item, "quality", 256)), kDecode},
      {"get_items", json::object(), "/v1/items", TReply::json(200, without(item, "icon_slug")), kDecode},
      {"get_items", json::object(), "/v1/items", TReply::text(200, dup(item, R"("name":"x")")), kDecode},
      {"get_items_by_entries", entries, "/v1/items", TReply::json(200, with(item, "socket_colors", nullptr)), kDecode},
      {"get_enchants", json::object(), "/v1/enchants", TReply::json(200, with(enchant, "icon_slug", nullptr)), kDecode},
      {"get_enchants", json::object(), "/v1/enchants", TReply::json(200, without(enchant, "description")), kDecode},
      {"get_enchants", json::object(), "/v1/enchants", TReply::json(200, with(enchant, "power_rank", 65536)), kDecode},
      {"get_enchants", json::object(), "/v1/enchants", TReply::json(200, with(enchant, "applicable_slots", {256})),
       kDecode},
      {"get_enchants", json::object(), "/v1/enchants", TReply::text(200, R"([{"id":7.0,"name":"n",)"
                                                                         R"("applicable_slots":[],"description":"d"}])"),
       kDecode},
      {"get_enchants", json::object(), "/v1/enchants", TReply::json(200, with(enchant, "runeforge", nullptr)), kDecode},
      {"get_gems", json::object(), "/v1/gems", TReply::json(200, with(gem, "stats", 20)), kDecode},
      {"get_gems", json::object(), "/v1/gems", TReply::json(200, without(gem, "stats")), kDecode},
      {"get_gems", json::object(), "/v1/gems", TReply::json(200, gem), kDecode},
      {"get_consumables", wotlk, "/v1/consumables/*", TReply::json(200, with(consumable, "category", "Flask")),
       kDecode},
      {"get_consumables", wotlk, "/v1/consumables/*", TReply::json(200, with(consumable, "quality", 256)), kDecode},
      {"get_consumables", wotlk, "/v1/consumables/*", TReply::json(200, with(consumable, "stackable", -1)), kDecode},
      {"get_consumables", wotlk, "/v1/consumables/*",
       TReply::json(200, with(consumable, "spellcharges", {-1, 0, 0, 0})), kDecode},
      {"get_consumables", wotlk, "/v1/consumables/*", TReply::json(200, with(consumable, "spellcharges", nullptr)),
       kDecode},
      {"fetch_talents", wotlk, "/v1/talents/*", TReply::empty(204), kDecode},
      {"fetch_talents", wotlk, "/v1/talents/*", TReply::text(200, "<html>busy</html>", "text/html"), kDecode},
      {"fetch_talents", wotlk, "/v1/talents/*", TReply::text(200, "{} {}"), kDecode},
      // Hostile replies: nesting far beyond the reader's budget, bytes that
      // are not UTF-8.
      {"fetch_talents", wotlk, "/v1/talents/*",
       TReply::text(200, std::string(200000, '[') + std::string(200000, ']')), kDecode},
      {"get_gems", json::object(), "/v1/gems",
       TReply::text(200, "[{\"item_entry\":1,\"enchant_id\":2,\"name\":\"\xff\xfe\",\"color\":\"red\","
                         "\"icon_slug\":\"i\",\"stats\":\"s\"}]"),
       kDecode},
      // Shapes that are accepted: the array forms, extra keys, repeats.
      {"get_gems", json::object(), "/v1/gems",
       TReply::json(200, json::array({json::array({1, 2, "n", "red", "i", "s"}), gem})),
       R"(ok:[{"item_entry":1,"enchant_id":2,"name":"n","color":"red","icon_slug":"i","stats":"s"},)"
       R"({"item_entry":40111,"enchant_id":3732,"name":"Bold Cardinal Ruby","color":"red",)"
       R"("icon_slug":"inv_jewelcrafting_gem_37","stats":"+20 Strength"}])"},
      {"get_consumables", wotlk, "/v1/consumables/*",
       TReply::json(200, json::array({json::array({1, "tbc", "n", "i", "scroll", 0, 1, 2, 3, 4}),
                                      json::array({1, "tbc", "n", "i", "bandage", 0, 1, 2, 3, 4, {1, -2, 3, -4, 5}})})),
       R"(ok:[{"item_entry":1,"expansion":"tbc","name":"n","icon_slug":"i","category":"scroll","quality":0,)"
       R"("item_level":1,"required_level":2,"stackable":3,"allowed_class":4,"spellcharges":[0,0,0,0,0]},)"
       R"({"item_entry":1,"expansion":"tbc","name":"n","icon_slug":"i","category":"bandage","quality":0,)"
       R"("item_level":1,"required_level":2,"stackable":3,"allowed_class":4,"spellcharges":[1,-2,3,-4,5]}])"},
      {"get_enchants", json::object(), "/v1/enchants",
       TReply::json(200, json::array({json::array({5, "n", {7}, "d"}), json::array({5, "n", json::array(), "d", "i",
                                                                                    3, json::array(), false})})),
       R"(ok:[{"id":5,"name":"n","applicable_slots":[7],"description":"d","icon_slug":"","power_rank":0},)"
       R"({"id":5,"name":"n","applicable_slots":[],"description":"d","icon_slug":"i","power_rank":3}])"},
  };
  for (const auto& c : cases) {
    const std::string what = c.cmd + " " + std::to_string(c.reply.status) + " " + c.reply.body;
    p.orch.script("GET", c.pattern, c.reply);
    Answer a = p.app.call(c.cmd, c.args);
    ASSERT_FALSE(a.timed_out) << what;
    // The "ok:" marker selects a result comparison; its three characters are cut off before
    // comparing.
    if (c.text.rfind("ok:", 0) == 0) EXPECT_EQ(a.ok, c.text.substr(3)) << what;
    else EXPECT_EQ(a.err, c.text) << what;
  }
}

// The error names the first bad key in the command's own order: with expansion 3 and class 256 it
// is expansion, although class sorts first in the JSON object, and gems report color before
// expansion. An empty entry list with a null expansion is still refused, so arguments are checked
// before the empty-list answer.
TEST(CatalogCommandsTest, BadArgumentsAreRefusedBeforeAnyRequest) {
  REQUIRE_HEADLESS();
  SignedInProgram p;
  ASSERT_TRUE(p.signed_in);
  // With an empty detail the text ends in ": ", so those cases are matched as prefixes by the loop
  // below.
  auto invalid = [](const std::string& key, const std::string& cmd, const std::string& detail) {
    return "invalid args `" + key + "` for command `" + cmd + "`: " + detail;
  };
  // The detail repeats the command and the key in the program's own wording.
  auto missing = [&](const std::string& key, const std::string& cmd) {
    return invalid(key, cmd, "command " + cmd + " missing required key " + key);
  };
  struct Case {
    std::string cmd;
    json args;
    std::string err;  // exact, or a prefix when it ends with ": "
  };
  // class and inventoryType refuse 256, 300, -1 and 1.5, and entries refuse 4294967296, a negative
  // value and a fraction. A string "1" for class is a type error; it is not converted.
  const std::vector<Case> cases = {
      {"get_items", {{"class", 256}}, invalid("class", "get_items", "")},
      {"get_items", {{"class", -1}}, invalid("class", "get_items", "")},
      {"get_items", {{"class", 1.5}}, invalid("class", "get_items", "")},
      {"get_items", {{"class", "1"}}, invalid("class", "get_items", "invalid type: ")},
      {"get_items", {{"expansion", "wotlk"}, {"inventoryType", 300}}, invalid("inventoryType", "get_items", "")},
      {"get_items", {{"expansion", 3}, {"class", 256}}, invalid("expansion", "get_items", "invalid type: ")},
      {"get_items_by_entries", {{"expansion", "wotlk"}}, missing("itemEntries", "get_items_by_entries")},
      {"get_items_by_entries", {{"itemEntries", nullptr}, {"expansion", "wotlk"}},
       invalid("itemEntries", "get_items_by_entries", "invalid type: ")},
      {"get_items_by_entries", {{"itemEntries", {4294967296}}, {"expansion", "wotlk"}},
       invalid("itemEntries", "get_items_by_entries", "")},
      {"get_items_by_entries", {{"itemEntries", {7, -1}}, {"expansion", "wotlk"}},
       invalid("itemEntries", "get_items_by_entries", "")},
      {"get_items_by_entries", {{"itemEntries", {1.5}}, {"expansion", "wotlk"}},
       invalid("itemEntries", "get_items_by_entries", "")},
      {"get_items_by_entries", {{"itemEntries", {7}}}, missing("expansion", "get_items_by_entries")},
      {"get_items_by_entries", {{"itemEntries", json::array()}, {"expansion", nullptr}},
       invalid("expansion", "get_items_by_entries", "invalid type: ")},
      {"fetch_talents", json::object(), missing("expansion", "fetch_talents")},
      {"fetch_glyphs", {{"expansion", nullptr}}, invalid("expansion", "fetch_glyphs", "invalid type: ")},
      {"get_consumables", json::object(), missing("expansion", "get_consumables")},
      {"get_enchants", {{"expansion", json::array()}}, invalid("expansion", "get_enchants", "invalid type: ")},
      {"get_gems", {{"color", 5}, {"expansion", json::object()}}, invalid("color", "get_gems", "invalid type: ")},
      {"get_gems", {{"expansion", false}}, invalid("expansion", "get_gems", "invalid type: ")},
  };
  for (const auto& c : cases) {
    Answer a = p.app.call(c.cmd, c.args);
    ASSERT_TRUE(a.err) << c.cmd << " " << c.args.dump() << " " << a.ok.value_or("");
    // An expected text ending in ": " is only a prefix, since the detail after it is not fixed
    // here; every other text must match exactly.
    if (c.err.size() >= 2 && c.err.compare(c.err.size() - 2, 2, ": ") == 0)
      EXPECT_EQ(a.err->rfind(c.err, 0), 0u) << *a.err;
    else
      EXPECT_EQ(*a.err, c.err) << c.args.dump();
  }
  // No request is recorded after all the refused calls.
  EXPECT_EQ(p.orch.request_count(), 0u);
}

}  // namespace
}  // namespace qelvarn

// The characters page and the preset editor in the real window against the
// orchestrator test double: a preset made with gear is saved and reopened
// intact, its talents, glyphs and consumables are set, saved and reopened
// intact, then it is deleted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "orchestrator/orchestrator_double.h"
#include "orchestrator/tooltip_double.h"
#include "window_flows/page_flow.h"

namespace qelvarn::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kPresets = "/v1/players/me/presets";

// Head (slot 0): the helmet, its meta socket empty and a ruby in the red one,
// an arcanum. Main hand (slot 15): Shadowmourne, no gem, a 2H enchant.
const json kGear = json::parse(R"([
  {"slot": 0, "item_entry": 51227, "perm_enchant": 3817, "gems": [0, 40111]},
  {"slot": 15, "item_entry": 49623, "perm_enchant": 3827, "gems": []}
])");
// Deflection 5, Improved Charge 1 (Arms), the first Fury talent 1: 85 digits.
const std::string kTalents = "05010" + std::string(26, '0') + "1" + std::string(53, '0');
const json kGlyphs = json::parse(R"({"majors": [489, 490, null], "minors": [857, null, null]})");
const json kConsumables = json::parse(R"([{"item_entry": 46377, "count": 1}, {"item_entry": 40211, "count": 3}])");

// What the equipment sheet shows for kGear.
const json kGearSeen = json::parse(R"({
  "Tête": {"item": "Sanctified Ymirjar Lord's Helmet", "enchant": "Arcanum of Torment",
           "gems": [null, "Bold Cardinal Ruby"]},
  "Main droite": {"item": "Shadowmourne", "enchant": "Enchant 2H Weapon - Massacre",
                  "gems": [null, null, null]}
})");

// Every box of `boxes` lies whole inside the viewport and no ancestor cuts it.
void expect_in_view(const json& layout, const json& boxes) {
  const double w = layout["viewport"]["width"], h = layout["viewport"]["height"];
  for (const auto& [name, box] : boxes.items()) {
    SCOPED_TRACE(name);
    EXPECT_GE(box["left"].get<double>(), 0);
    EXPECT_GE(box["top"].get<double>(), 0);
    EXPECT_LE(box["right"].get<double>(), w);
    EXPECT_LE(box["bottom"].get<double>(), h);
    EXPECT_EQ(box["clipped"], json::array()) << "cut off by its parents";
  }
}

TEST(CharactersFlow, PresetWithGearTalentsGlyphsAndConsumablesIsSavedReopenedAndDeleted) {
  const fs::path artifacts = fs::path(QELVARN_WINDOW_ARTIFACTS) / "characters_flow";
  fs::remove_all(artifacts);

  OrchestratorDouble orchestrator;
  orchestrator.seed_catalog_fixtures();
  orchestrator.add_player("aldric", "braise-du-nord", "Aldric");
  // The item tooltips of a glyph and of a consumable.
  TooltipDouble tooltips;
  tooltips.set_tooltip("wotlk", "item", 43421, R"(<b class="q1">Glyph of Mortal Strike</b><br>Major Glyph)");
  tooltips.set_tooltip("wotlk", "item", 49084, R"(<b class="q1">Glyph of Command</b><br>Minor Glyph)");
  tooltips.set_tooltip("wotlk", "item", 46377,
                       R"(<b class="q1">Flask of Endless Rage</b><br>Use: Increases attack power by 180 for 1 hour.)");

  TempDir home;
  x11::Display display(1600, 1000);
  auto env = program_env(orchestrator.base_url(), home.path());
  env["QELVARN_TOOLTIP_BASE_URL"] = tooltips.base_url() + "/";

  std::vector<std::string> questions;
  json gear_seen, all_seen, sheet_layout;
  std::map<std::string, json> tooltip_seen;
  std::string preset_id;
  bool updated = false;
  auto result = run_page_flow(
      display, env, fs::path(QELVARN_PAGE_FLOWS_DIR) / "characters_flow.js", artifacts,
      [&](const std::string& kind, const json& value) {
        if (kind == "question") {
          questions.push_back(value.dump());
        } else if (kind == "gear-seen") {
          gear_seen = value;
        } else if (kind == "all-seen") {
          all_seen = value;
        } else if (kind == "sheet-layout") {
          sheet_layout = value;
        } else if (kind.size() > 8 && kind.compare(kind.size() - 8, 8, "-tooltip") == 0) {
          tooltip_seen[kind] = value;
        } else if (kind == "created") {
          // The double's stored preset right after the first save.
          const auto stored = orchestrator.presets("aldric");
          ASSERT_EQ(stored.size(), 1u);
          EXPECT_EQ(stored[0]["name"], "Fury Orc");
          EXPECT_EQ(stored[0]["expansion"], "wotlk");
          EXPECT_EQ(stored[0]["class"], 1);
          EXPECT_EQ(stored[0]["race"], 2);
          EXPECT_EQ(stored[0]["gear"], kGear);
          preset_id = stored[0].value("id", "");
        } else if (kind == "updated") {
          const auto stored = orchestrator.presets("aldric");
          ASSERT_EQ(stored.size(), 1u);
          EXPECT_EQ(stored[0]["gear"], kGear) << "editing other tabs lost gear";
          EXPECT_EQ(stored[0]["talents"], kTalents);
          EXPECT_EQ(stored[0]["glyphs"], kGlyphs);
          EXPECT_EQ(stored[0]["consumables"], kConsumables);
          updated = true;
        }
      },
      // Far above the minute it takes on an idle machine: a loaded one
      // (two cores, Wine beside it) renders much slower.
      std::chrono::seconds(480));
  ASSERT_TRUE(result.done) << result.error;
  ASSERT_FALSE(preset_id.empty()) << "the first save was not reported";
  EXPECT_TRUE(updated);
  EXPECT_TRUE(questions.empty()) << "the page asked: " << questions.front();

  // The window at its default size: every slot of the sheet (the weapon row
  // included), the picker's header with its tabs and socket row, and the save
  // bar are in view, and the editor's body does not scroll.
  ASSERT_TRUE(sheet_layout.is_object()) << "the sheet's layout was not reported";
  EXPECT_LT(sheet_layout["viewport"]["width"].get<double>(), 1000) << "the page is not zoomed as at the default size";
  const json& boxes = sheet_layout["boxes"];
  for (const char* name : {"slot Main droite", "slot Main gauche", "slot Distant", "weapons", "header", "tab Item",
                           "tab Gemmes", "tab Enchant", "sockets", "savebar"})
    EXPECT_TRUE(boxes.contains(name)) << name;
  std::size_t slots = 0;
  for (const auto& [name, box] : boxes.items()) slots += name.rfind("slot ", 0) == 0;
  EXPECT_EQ(slots, 17u);
  expect_in_view(sheet_layout, boxes);
  EXPECT_EQ(sheet_layout["body_scrolls"], false);

  // The item tooltips of a glyph socket, a glyph list entry and a consumable
  // card followed the real pointer, inside the window.
  for (const auto& [kind, text] : std::map<std::string, std::string>{
           {"glyph-tooltip", "Glyph of Mortal Strike Major Glyph"},
           {"glyph-entry-tooltip", "Glyph of Command Minor Glyph"},
           {"consumable-tooltip", "Flask of Endless Rage Use: Increases attack power by 180 for 1 hour."}}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(tooltip_seen.count(kind));
    EXPECT_EQ(tooltip_seen[kind]["text"], text);
    expect_in_view(tooltip_seen[kind], json{{"tooltip", tooltip_seen[kind]["box"]}});
  }
  for (const std::uint32_t entry : {43421u, 49084u, 46377u})
    EXPECT_EQ(tooltips.requests("GET", TooltipDouble::path("wotlk", "item", entry)).size(), 1u) << entry;

  // The create request, and the sheet after reopening.
  const auto posts = orchestrator.requests("POST", kPresets);
  ASSERT_EQ(posts.size(), 1u);
  const json create = posts[0].json();
  EXPECT_EQ(create.value("name", ""), "Fury Orc");
  EXPECT_EQ(create["class"], 1);
  EXPECT_EQ(create["race"], 2);
  EXPECT_EQ(create["level"], 80);
  EXPECT_EQ(create["gear"], kGear);
  EXPECT_TRUE(create["talents"].is_null());
  EXPECT_TRUE(create["glyphs"].is_null());
  EXPECT_EQ(create["consumables"], json::array());
  EXPECT_EQ(gear_seen, kGearSeen);

  // The update keeps the gear and carries the rest.
  const auto puts = orchestrator.requests("PUT", std::string(kPresets) + "/*");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].path, std::string(kPresets) + "/" + preset_id);
  const json update = puts[0].json();
  EXPECT_EQ(update["gear"], kGear);
  EXPECT_EQ(update["talents"], kTalents);
  EXPECT_EQ(update["glyphs"], kGlyphs);
  EXPECT_EQ(update["consumables"], kConsumables);
  EXPECT_EQ(update.value("name", ""), "Fury Orc");

  // Reopened a second time, every tab shows what was saved.
  EXPECT_EQ(all_seen["gear"], kGearSeen);
  EXPECT_EQ(all_seen["talents"]["points"], "Points restants : 64 / 71");
  EXPECT_EQ(all_seen["talents"]["ranks"], json({{"122", "5/5"}, {"124", "1/2"}, {"152", "1/3"}}));
  EXPECT_EQ(all_seen["glyphs"], json::parse(R"({"majors": ["Glyph of Mortal Strike", "Glyph of Overpower", "major slot"],
                                                 "minors": ["Glyph of Command", "minor slot", "minor slot"]})"));
  EXPECT_EQ(all_seen["consumables"]["chosen"], json({{"Flask of Endless Rage", 1}, {"Potion of Speed", 3}}));

  // Deleted: the DELETE went to the preset's own address and the double holds nothing.
  const auto deletes = orchestrator.requests("DELETE", std::string(kPresets) + "/*");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].path, std::string(kPresets) + "/" + preset_id);
  EXPECT_TRUE(orchestrator.presets("aldric").empty());
}

}  // namespace
}  // namespace qelvarn::testing

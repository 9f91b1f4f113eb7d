// The tooltip cache key: every field takes part in equality and lookup.
#include <gtest/gtest.h>

#include "orchestrator/tooltips.h"

namespace qelvarn {
namespace {

TEST(TooltipKeyTest, EachFieldMakesADifferentEntry) {
  using model::Expansion;
  // Each of the next four keys differs from keys[0] in one field, and the last one differs in all
  // three. If equality or lookup ignored any field, two entries would merge and the size check
  // would fail.
  std::vector<TooltipKey> keys = {
      {TooltipKind::Item, 42, Expansion::Wotlk}, {TooltipKind::Spell, 42, Expansion::Wotlk},
      {TooltipKind::Item, 43, Expansion::Wotlk}, {TooltipKind::Item, 42, Expansion::Tbc},
      {TooltipKind::Item, 42, Expansion::Vanilla}, {TooltipKind::Spell, 0, Expansion::Vanilla},
  };
  TooltipCache cache;
  for (std::size_t i = 0; i < keys.size(); ++i)
    cache.with([&](auto& m) { m.insert_or_assign(keys[i], std::to_string(i)); });
  auto map = cache.get();
  ASSERT_EQ(map.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(map.at(keys[i]), std::to_string(i));
  // A freshly built key equals keys[0], so keys compare by their field values.
  EXPECT_EQ((TooltipKey{TooltipKind::Item, 42, Expansion::Wotlk}), keys[0]);
}

}  // namespace
}  // namespace qelvarn

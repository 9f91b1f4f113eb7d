#pragma once
// The game expansion of a raid, a preset, a catalog entry or a game client.
// Written as "vanilla", "tbc" or "wotlk" under the key "expansion"; matched
// whole and case-sensitively on reading.
#include <array>
#include <string_view>

#include "json/codec.h"
#include "json/error.h"
#include "base/result.h"

namespace qelvarn::model {

enum class Expansion : unsigned char { Vanilla = 0, Tbc = 1, Wotlk = 2 };

// "vanilla", "tbc" or "wotlk".
std::string_view to_string(Expansion e);
// The Expansion whose text equals `text`, or the unknown-variant error
// ("unknown variant `x`, expected one of `vanilla`, `tbc`, `wotlk`").
Result<Expansion, json::Error> expansion_variant_ids(std::string_view text);
// Appends the member "expansion".
void write_expansion_field(json::Writer& w, Expansion e);

}  // namespace qelvarn::model

template <>
struct qelvarn::json::Enum<qelvarn::model::Expansion> {
  static constexpr std::array<std::string_view, 3> texts{"vanilla", "tbc", "wotlk"};
};

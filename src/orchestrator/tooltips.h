#pragma once
// Item and spell tooltips from the tooltip service, with their in-memory
// cache. The cache key is kind, id and expansion; only successful fetches are
// stored and nothing removes an entry. Any runtime thread may fetch; the
// cache's lock is held for one lookup or one store, never during a fetch.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/guarded.h"
#include "base/result.h"
#include "model/expansion.h"
#include "runtime/runtime.h"

namespace qelvarn {

enum class TooltipKind : unsigned char { Item = 0, Spell = 1 };
// "Item" / "Spell", as in log events.
std::string_view tooltip_kind_name(TooltipKind kind);
// "item" / "spell", as in request paths and messages.
std::string_view tooltip_kind_word(TooltipKind kind);

// The tooltip cache key: kind, id and expansion, all three compared and
// hashed.
struct TooltipKey {
  TooltipKind kind = TooltipKind::Item;
  std::uint32_t id = 0;
  model::Expansion expansion = model::Expansion::Vanilla;
  bool operator==(const TooltipKey&) const = default;
};

struct TooltipKeyHash {
  std::size_t operator()(const TooltipKey& k) const noexcept {
    std::size_t h = static_cast<std::size_t>(k.kind);
    h = h * 1000003u ^ std::hash<std::uint32_t>{}(k.id);
    h = h * 1000003u ^ static_cast<std::size_t>(k.expansion);
    return h;
  }
};

// Tooltip HTML exactly as the service returned it, by key.
using TooltipCache = Guarded<std::unordered_map<TooltipKey, std::string, TooltipKeyHash>>;

// The built-in tooltip service address; the setting QELVARN_TOOLTIP_BASE_URL,
// when set and not empty, replaces it.
inline constexpr std::string_view TOOLTIP_BASE_URL = "https://nether.wowhead.com/";
inline constexpr const char* TOOLTIP_BASE_URL_ENV = "QELVARN_TOOLTIP_BASE_URL";

// The tooltip HTML of one item or spell, from the cache or fetched from
// {base_url}{expansion}/tooltip/{kind}/{id} with a client of its own (no time
// limit). Errors are plain texts: the HTTP client's text (logged once at
// ERROR) or "wowhead response missing 'tooltip' field for {kind} {id}" (not
// logged).
rt::Task<Result<std::string, std::string>> fetch_tooltip(TooltipCache& cache, std::string base_url, TooltipKind kind,
                                                         std::uint32_t id, model::Expansion expansion);

}  // namespace qelvarn

#pragma once
// The service commands: the orchestrator address (get, default, set, the two
// health probes) and the item and spell tooltips with their cache.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ipc/call.h"
#include "base/guarded.h"
#include "model/expansion.h"
#include "base/result.h"
#include "runtime/runtime.h"

namespace qelvarn {

struct AppState;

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

// Tooltip HTML exactly as the service returned it, by key. Only successful
// fetches are stored; nothing removes an entry. The lock is held for a lookup
// or a store, never during a fetch.
using TooltipCache = Guarded<std::unordered_map<TooltipKey, std::string, TooltipKeyHash>>;

// The built-in tooltip service address; QELVARN_TOOLTIP_BASE_URL, when set
// and not empty, replaces it.
inline constexpr std::string_view TOOLTIP_BASE_URL = "https://nether.wowhead.com/";
inline constexpr const char* TOOLTIP_BASE_URL_ENV = "QELVARN_TOOLTIP_BASE_URL";
std::string tooltip_base_url();

// The tooltip HTML of one item or spell, from the cache or fetched with a
// client of its own (no time limit). Errors are plain texts: the HTTP
// client's text (logged once at ERROR) or "wowhead response missing
// 'tooltip' field for {kind} {id}" (not logged).
rt::Task<Result<std::string, std::string>> fetch_tooltip(TooltipCache& cache, TooltipKind kind, std::uint32_t id,
                                                         model::Expansion expansion);

// Whether set_orchestrator_url accepts an address: "https://" or "http://"
// followed by at least one more byte, compared exactly.
bool is_acceptable_orchestrator_url(std::string_view url);

namespace service_commands {

Reply get_orchestrator_url(const AppState& state);
Reply get_default_orchestrator_url();
rt::Task<Reply> set_orchestrator_url(std::shared_ptr<AppState> state, std::string url);
rt::Task<Reply> ping_orchestrator(std::shared_ptr<AppState> state);
rt::Task<Reply> ping_orchestrator_url(std::string url);
rt::Task<Reply> fetch_item_tooltip(std::shared_ptr<AppState> state, std::uint32_t item_id, model::Expansion expansion);
rt::Task<Reply> fetch_spell_tooltip(std::shared_ptr<AppState> state, std::uint32_t spell_id,
                                    model::Expansion expansion);

}  // namespace service_commands

// Adds get_orchestrator_url and get_default_orchestrator_url (inline),
// set_orchestrator_url, ping_orchestrator, ping_orchestrator_url,
// fetch_item_tooltip and fetch_spell_tooltip (tasks).
void register_service_commands(CommandTable& table);

}  // namespace qelvarn

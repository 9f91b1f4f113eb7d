#pragma once
// The service commands: the orchestrator address (get, default, set, the two
// health probes) and the item and spell tooltips (fetched and cached by
// orchestrator/tooltips.h, from the tooltip service address of the settings).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ipc/call.h"
#include "model/expansion.h"
#include "orchestrator/tooltips.h"
#include "runtime/runtime.h"

namespace qelvarn {

struct AppState;

// Whether set_orchestrator_url accepts an address: "https://" or "http://"
// followed by at least one more byte, compared exactly.
bool is_acceptable_orchestrator_url(std::string_view url);

// Serialises set_orchestrator_url's change of the address in memory and in
// config.json. Held on the blocking pool across the synced save, never on a
// runtime worker; exposed so that tests can stand for a slow disk.
std::mutex& orchestrator_url_change_lock();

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

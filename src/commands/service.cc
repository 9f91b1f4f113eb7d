/*
 * Serves the page's orchestrator-address and tooltip commands. register_service_commands binds
 * each command name to a handler that reads named arguments with read_arg and returns an Err reply
 * at once when one is missing or malformed; otherwise it forwards them to the matching
 * service_commands function. The two getters run inline; setting, pinging and tooltip fetches run
 * as tasks. set_orchestrator_url checks the address, then changes the API client and config.json
 * together under one process-wide lock. Each reply is JSON text: a quoted string, "true"/"false",
 * or "null" for success with no value.
 */
#include "commands/service.h"

#include <mutex>

#include "orchestrator/api_client.h"
#include "store/app_config.h"
#include "state/app_state.h"
#include "ipc/args.h"
#include "base/error.h"
#include "json/json.h"

namespace qelvarn {

namespace {
// Encodes the text as a compact JSON value, so the reply carries a quoted, escaped string rather
// than the raw characters.
Reply json_string(std::string_view s) { return json::to_compact(std::string(s)); }
}  // namespace

bool is_acceptable_orchestrator_url(std::string_view url) {
  if (url.substr(0, 8) == "https://") return url.size() > 8;
  if (url.substr(0, 7) == "http://") return url.size() > 7;
  return false;
}

// A function-local static is built once, even under concurrent first calls, so every caller in the
// process shares this one mutex.
std::mutex& orchestrator_url_change_lock() {
  static std::mutex mu;
  return mu;
}

namespace service_commands {

Reply get_orchestrator_url(const AppState& state) { return json_string(state.api->current_base_url()); }

Reply get_default_orchestrator_url() { return json_string(DEFAULT_ORCHESTRATOR_URL); }

rt::Task<Reply> set_orchestrator_url(std::shared_ptr<AppState> state, std::string url) {
  // A refused address returns before anything runs, so memory and config.json keep their old
  // value.
  if (!is_acceptable_orchestrator_url(url))
    co_return Err(error_to_ipc_string(AppError::api("URL must start with http:// or https:// followed by a host")));
  // Overlapping changes are serialised so that memory and config.json end on
  // the same address. The save syncs to disk: it runs, lock and all, on the
  // blocking pool, never on a runtime worker.
  auto change = [state, url = std::move(url)]() noexcept -> Status<OtherError> {
    // The lock covers both the in-memory change and the save, so two overlapping sets cannot leave
    // memory holding one address and the file the other.
    std::lock_guard lock(orchestrator_url_change_lock());
    state->api->set_base_url(url);
    // The config is built from scratch: only the version and the address are set, and every other
    // AppConfig field is saved at its default.
    AppConfig config;
    config.config_version = CURRENT_CONFIG_VERSION;
    config.orchestrator_url = url;
    return save_config(state->config_dir, config);
  };
  auto saved = co_await rt::run_blocking(std::move(change));
  // A failed save is reported, but by then set_base_url has already switched the in-memory
  // address.
  if (!saved) co_return Err(error_to_ipc_string(std::move(saved).error()));
  // Success carries no value and is answered with JSON null.
  co_return std::string("null");
}

rt::Task<Reply> ping_orchestrator(std::shared_ptr<AppState> state) {
  // ping yields only a bool, so an unreachable orchestrator is answered as false rather than as an
  // error.
  bool up = co_await state->api->ping();
  co_return std::string(up ? "true" : "false");
}

// Probes any address the page gives, without is_acceptable_orchestrator_url and without touching
// the stored address.
rt::Task<Reply> ping_orchestrator_url(std::string url) {
  bool up = co_await ping_url(std::move(url));
  co_return std::string(up ? "true" : "false");
}

rt::Task<Reply> fetch_item_tooltip(std::shared_ptr<AppState> state, std::uint32_t item_id, model::Expansion expansion) {
  // Goes through the shared tooltip cache, using the tooltip base URL from the settings; a fetch
  // error is passed back unchanged.
  auto html = co_await fetch_tooltip(state->tooltip_cache, state->settings.tooltip_base_url, TooltipKind::Item, item_id, expansion);
  if (!html) co_return Err(std::move(html).error());
  co_return json_string(html.value());
}

rt::Task<Reply> fetch_spell_tooltip(std::shared_ptr<AppState> state, std::uint32_t spell_id,
                                    model::Expansion expansion) {
  // Identical to the item path apart from TooltipKind::Spell.
  auto html = co_await fetch_tooltip(state->tooltip_cache, state->settings.tooltip_base_url, TooltipKind::Spell, spell_id, expansion);
  if (!html) co_return Err(std::move(html).error());
  co_return json_string(html.value());
}

}  // namespace service_commands

void register_service_commands(CommandTable& table) {
  table.add_inline("get_orchestrator_url",
                   [](const Call& call) { return service_commands::get_orchestrator_url(*call.state()); });
  table.add_inline("get_default_orchestrator_url",
                   [](const Call&) { return service_commands::get_default_orchestrator_url(); });
  table.add_task("set_orchestrator_url", [](Call call) -> rt::Task<Reply> {
    // Both url-taking commands read the key "url"; a missing or non-string value ends the task
    // before anything else runs.
    auto url = read_arg<std::string>(call, "url");
    if (!url) co_return Err(std::move(url).error());
    co_return co_await service_commands::set_orchestrator_url(call.state(), std::move(url).value());
  });
  table.add_task("ping_orchestrator", [](Call call) -> rt::Task<Reply> {
    co_return co_await service_commands::ping_orchestrator(call.state());
  });
  table.add_task("ping_orchestrator_url", [](Call call) -> rt::Task<Reply> {
    auto url = read_arg<std::string>(call, "url");
    if (!url) co_return Err(std::move(url).error());
    co_return co_await service_commands::ping_orchestrator_url(std::move(url).value());
  });
  table.add_task("fetch_item_tooltip", [](Call call) -> rt::Task<Reply> {
    // The tooltip commands use camelCase keys, itemId or spellId plus expansion, and both must
    // parse before any fetch starts.
    auto id = read_arg<std::uint32_t>(call, "itemId");
    if (!id) co_return Err(std::move(id).error());
    auto expansion = read_arg<model::Expansion>(call, "expansion");
    if (!expansion) co_return Err(std::move(expansion).error());
    co_return co_await service_commands::fetch_item_tooltip(call.state(), id.value(), expansion.value());
  });
  table.add_task("fetch_spell_tooltip", [](Call call) -> rt::Task<Reply> {
    auto id = read_arg<std::uint32_t>(call, "spellId");
    if (!id) co_return Err(std::move(id).error());
    auto expansion = read_arg<model::Expansion>(call, "expansion");
    if (!expansion) co_return Err(std::move(expansion).error());
    co_return co_await service_commands::fetch_spell_tooltip(call.state(), id.value(), expansion.value());
  });
}

}  // namespace qelvarn

/*
 * The catalog commands read their arguments from the call in a fixed order and stop at the first
 * one that fails, answering with its error text. Each then awaits one ApiClient request through
 * the AppState of the call. answer turns the request's result into the reply: a failure becomes
 * its IPC error text, and a success goes through the JSON writer that fits the data.
 * register_catalog_commands binds each body to its command name as a task, and no state is kept
 * between calls.
 */
#include "commands/catalog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "base/error.h"
#include "ipc/args.h"
#include "ipc/results.h"
#include "orchestrator/api_client.h"

namespace qelvarn {

namespace {

// The command's answer: the result through its writer, or the failure
// logged once and turned into its text.
template <class T, class Writer>
Reply answer(AppResult<T> result, Writer write) {
  // The early return means the writer only ever sees a successful value; every failure reaches the
  // page through error_to_ipc_string.
  if (!result) return Err(error_to_ipc_string(std::move(result).error()));
  return write(std::move(result).value());
}

rt::Task<Reply> get_items(Call call) {
  // The three filters are read before the request is sent, so a malformed one stops the command
  // before the network is used; their values go to list_items unchanged.
  auto expansion = read_opt_arg<std::string>(call, "expansion");
  if (!expansion) co_return Err(std::move(expansion).error());
  // Class and inventory type are read as std::uint8_t, so the values handed on are within 0..255.
  auto class_id = read_opt_arg<std::uint8_t>(call, "class");
  if (!class_id) co_return Err(std::move(class_id).error());
  auto inventory_type = read_opt_arg<std::uint8_t>(call, "inventoryType");
  if (!inventory_type) co_return Err(std::move(inventory_type).error());
  // The task suspends here while the request runs; the arguments are moved in because nothing
  // reads them afterwards.
  auto items = co_await call.state()->api->list_items(std::move(expansion).value(), class_id.value(),
                                                      inventory_type.value());
  co_return answer(std::move(items), ipc_json_cached_items);
}

rt::Task<Reply> get_items_by_entries(Call call) {
  // Both arguments are required here, unlike get_items: read_arg fails the command when either
  // cannot be read.
  auto entries = read_arg<std::vector<std::uint32_t>>(call, "itemEntries");
  if (!entries) co_return Err(std::move(entries).error());
  auto expansion = read_arg<std::string>(call, "expansion");
  if (!expansion) co_return Err(std::move(expansion).error());
  auto items = co_await call.state()->api->get_items_by_entries(std::move(entries).value(),
                                                                std::move(expansion).value());
  co_return answer(std::move(items), ipc_json_cached_items);
}

rt::Task<Reply> fetch_talents(Call call) {
  auto expansion = read_arg<std::string>(call, "expansion");
  if (!expansion) co_return Err(std::move(expansion).error());
  // Talents and glyphs go through ipc_json_value, which passes the decoded JSON on as it came.
  co_return answer(co_await call.state()->api->fetch_talents(std::move(expansion).value()), ipc_json_value);
}

rt::Task<Reply> fetch_glyphs(Call call) {
  auto expansion = read_arg<std::string>(call, "expansion");
  if (!expansion) co_return Err(std::move(expansion).error());
  co_return answer(co_await call.state()->api->fetch_glyphs(std::move(expansion).value()), ipc_json_value);
}

rt::Task<Reply> get_enchants(Call call) {
  auto expansion = read_opt_arg<std::string>(call, "expansion");
  if (!expansion) co_return Err(std::move(expansion).error());
  co_return answer(co_await call.state()->api->list_enchants(std::move(expansion).value()), ipc_json_enchants);
}

rt::Task<Reply> get_gems(Call call) {
  // Color is read first, so when both arguments are unreadable it is the color's error that is
  // reported.
  auto color = read_opt_arg<std::string>(call, "color");
  if (!color) co_return Err(std::move(color).error());
  auto expansion = read_opt_arg<std::string>(call, "expansion");
  if (!expansion) co_return Err(std::move(expansion).error());
  co_return answer(co_await call.state()->api->list_gems(std::move(color).value(), std::move(expansion).value()),
                   ipc_json_gems);
}

rt::Task<Reply> get_consumables(Call call) {
  auto expansion = read_arg<std::string>(call, "expansion");
  if (!expansion) co_return Err(std::move(expansion).error());
  co_return answer(co_await call.state()->api->list_consumables(std::move(expansion).value()),
                   ipc_json_consumables);
}

}  // namespace

// add_task runs each body as a task; the strings are the names the page calls.
void register_catalog_commands(CommandTable& table) {
  table.add_task("get_items", get_items);
  table.add_task("get_items_by_entries", get_items_by_entries);
  table.add_task("fetch_talents", fetch_talents);
  table.add_task("fetch_glyphs", fetch_glyphs);
  table.add_task("get_enchants", get_enchants);
  table.add_task("get_gems", get_gems);
  table.add_task("get_consumables", get_consumables);
}

}  // namespace qelvarn

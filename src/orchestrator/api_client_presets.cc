// ApiClient: character presets and the catalog (items, talents, glyphs,
// enchantments, gems, consumables).
#include "orchestrator/api_client.h"
#include "orchestrator/api_send.h"

namespace qelvarn {

namespace {

using api_send::Accept;
using api_send::Query;

// The calls below decode a 2xx (create_preset: 201) reply as T; any other
// status fails with "{failure_prefix}{status}", the body unread.
template <class T>
rt::Task<AppResult<T>> fetch_decoded(const net::HttpClient& http, net::Request req, std::string failure_prefix,
                                     Accept accept = Accept::Success) {
  // The prefix is moved into failed_with, and a refused status is appended to it. Every call here
  // keeps the Success default except create_preset, which passes Created.
  auto task = api_send::send_decoded<T>(http, std::move(req), accept, api_send::failed_with(std::move(failure_prefix)));
  co_return co_await std::move(task);
}

// Shared by the four preset calls; update and delete append "/" and the encoded id.
constexpr std::string_view kPresetsPath = "/v1/players/me/presets";

}  // namespace

// ---- presets ----------------------------------------------------------------

rt::Task<AppResult<std::vector<model::CharacterPreset>>> ApiClient::list_presets(
    std::optional<std::string> expansion) const {
  Query q;
  q.add("expansion", expansion);
  // The query text goes directly after the path; no separator is added here.
  std::string url = current_base_url() + std::string(kPresetsPath) + q.text();
  // The prefix ends in a blank so the status follows it, as "list_presets " then the status.
  co_return co_await fetch_decoded<std::vector<model::CharacterPreset>>(
      *http_, with_auth(net::Request(net::Method::Get, std::move(url))), "list_presets ");
}

rt::Task<AppResult<model::CharacterPreset>> ApiClient::create_preset(model::CreatePresetRequest req) const {
  net::Request request = with_auth(net::Request(net::Method::Post, current_base_url() + std::string(kPresetsPath)));
  // The preset request is sent as compact JSON text.
  request.json_body(json::to_compact(req, 512));
  // Accept::Created makes this call stricter than the others: a 200 reply is a failure.
  co_return co_await fetch_decoded<model::CharacterPreset>(*http_, std::move(request), "create_preset ",
                                                           Accept::Created);
}

rt::Task<AppResult<model::CharacterPreset>> ApiClient::update_preset(model::Uuid id,
                                                                     model::CreatePresetRequest req) const {
  // Encoding leaves letters, digits and hyphens unchanged, so an id string made only of those
  // passes through as is.
  std::string url = current_base_url() + std::string(kPresetsPath) + "/" + encode_path_segment(id.to_string());
  net::Request request = with_auth(net::Request(net::Method::Put, std::move(url)));
  request.json_body(json::to_compact(req, 512));
  // Unlike create, any 2xx status is accepted for the replace.
  co_return co_await fetch_decoded<model::CharacterPreset>(*http_, std::move(request), "update_preset ");
}

rt::Task<AppStatus> ApiClient::delete_preset(model::Uuid id) const {
  // Same address shape as update_preset; only the method differs.
  std::string url = current_base_url() + std::string(kPresetsPath) + "/" + encode_path_segment(id.to_string());
  // A deleted preset is deleted: the reply's body is never read, whatever its status.
  auto task = api_send::send_status(*http_, with_auth(net::Request(net::Method::Delete, std::move(url))),
                                    Accept::Success, api_send::failed_with("delete_preset "));
  co_return co_await std::move(task);
}

// ---- items --------------------------------------------------------------------

rt::Task<AppResult<std::vector<model::CachedItem>>> ApiClient::list_items(
    std::optional<std::string> expansion, std::optional<std::uint8_t> class_id,
    std::optional<std::uint8_t> inventory_type) const {
  Query q;
  q.add("expansion", expansion);
  // The numeric filters are added only when set, and always after expansion, giving the order
  // expansion, class, inventory_type.
  if (class_id) q.add_number("class", *class_id);
  if (inventory_type) q.add_number("inventory_type", *inventory_type);
  std::string url = current_base_url() + "/v1/items" + q.text();
  co_return co_await fetch_decoded<std::vector<model::CachedItem>>(
      *http_, with_auth(net::Request(net::Method::Get, std::move(url))), "list_items ");
}

rt::Task<AppResult<std::vector<model::CachedItem>>> ApiClient::get_items_by_entries(
    std::vector<std::uint32_t> entries, std::string expansion) const {
  // Returns before reading the base address or the token, so nothing is sent.
  if (entries.empty()) co_return std::vector<model::CachedItem>{};
  std::string list;
  for (std::uint32_t e : entries) {
    // Example: entries {17, 4, 900} give "17,4,900".
    if (!list.empty()) list += ',';  // the separator itself is not a value: sent as is
    list += Query::decimal(e);
  }
  Query q;
  q.add("expansion", std::string_view(expansion));
  // The list holds only decimal digits and commas; encoding it as a value would turn each comma
  // into %2C.
  q.add_raw("entries", list);
  std::string url = current_base_url() + "/v1/items" + q.text();
  co_return co_await fetch_decoded<std::vector<model::CachedItem>>(
      *http_, with_auth(net::Request(net::Method::Get, std::move(url))), "get_items_by_entries ");
}

// ---- talents and glyphs -------------------------------------------------------

rt::Task<AppResult<nlohmann::json>> ApiClient::fetch_talents(std::string expansion) const {
  // The expansion is encoded in the path but goes raw into the failure text, e.g. "fetch_talents "
  // + expansion + ": " followed by the status.
  std::string url = current_base_url() + "/v1/talents/" + encode_path_segment(expansion);
  co_return co_await fetch_decoded<nlohmann::json>(*http_, with_auth(net::Request(net::Method::Get, std::move(url))),
                                                   "fetch_talents " + expansion + ": ");
}

rt::Task<AppResult<nlohmann::json>> ApiClient::fetch_glyphs(std::string expansion) const {
  // Same shape as fetch_talents, under /v1/glyphs/.
  std::string url = current_base_url() + "/v1/glyphs/" + encode_path_segment(expansion);
  co_return co_await fetch_decoded<nlohmann::json>(*http_, with_auth(net::Request(net::Method::Get, std::move(url))),
                                                   "fetch_glyphs " + expansion + ": ");
}

// ---- enchantments, gems, consumables ----------------------------------------------

rt::Task<AppResult<std::vector<model::CachedEnchant>>> ApiClient::list_enchants(
    std::optional<std::string> expansion) const {
  Query q;
  q.add("expansion", expansion);
  std::string url = current_base_url() + "/v1/enchants" + q.text();
  co_return co_await fetch_decoded<std::vector<model::CachedEnchant>>(
      *http_, with_auth(net::Request(net::Method::Get, std::move(url))), "list_enchants ");
}

rt::Task<AppResult<std::vector<model::CachedGem>>> ApiClient::list_gems(std::optional<std::string> color,
                                                                        std::optional<std::string> expansion) const {
  Query q;
  // Color is added before expansion, fixing the parameter order.
  q.add("color", color);
  q.add("expansion", expansion);
  std::string url = current_base_url() + "/v1/gems" + q.text();
  co_return co_await fetch_decoded<std::vector<model::CachedGem>>(
      *http_, with_auth(net::Request(net::Method::Get, std::move(url))), "list_gems ");
}

rt::Task<AppResult<std::vector<model::Consumable>>> ApiClient::list_consumables(std::string expansion) const {
  // Its failure text omits the expansion, unlike talents and glyphs.
  std::string url = current_base_url() + "/v1/consumables/" + encode_path_segment(expansion);
  co_return co_await fetch_decoded<std::vector<model::Consumable>>(
      *http_, with_auth(net::Request(net::Method::Get, std::move(url))), "list_consumables ");
}

}  // namespace qelvarn

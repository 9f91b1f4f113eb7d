// ApiClient: character presets and the catalog (items, talents, glyphs,
// enchantments, gems, consumables).
#include <charconv>

#include "orchestrator/api_client.h"

namespace qelvarn {

namespace {

enum class Success { Any2xx, Exactly201 };

// Sends the request and returns the whole reply when its status passes;
// otherwise Api "{failure_prefix}{status}" without looking at the body.
rt::Task<AppResult<net::Response>> send_checked(const net::HttpClient& http, net::Request req,
                                                std::string failure_prefix, Success success = Success::Any2xx) {
  // A failing answer ends at its head: its body is never waited for.
  req.read_body(net::ReadBody::IfSuccess);
  auto res = co_await http.send(std::move(req));
  if (!res) co_return Err(api_error_from_http(std::move(res).error()));
  const bool passed = success == Success::Exactly201 ? res->status() == 201 : res->is_success();
  if (!passed) co_return Err(AppError::api(failure_prefix + res->status_text()));
  co_return std::move(res).value();
}

// The same, then the body decoded as T.
template <class T>
rt::Task<AppResult<T>> fetch_decoded(const net::HttpClient& http, net::Request req, std::string failure_prefix,
                                     Success success = Success::Any2xx) {
  auto res = co_await send_checked(http, std::move(req), std::move(failure_prefix), success);
  if (!res) co_return Err(std::move(res).error());
  auto body = decode_body<T>(res->body);
  if (!body) co_return Err(api_error_from_http(std::move(body).error()));
  co_return std::move(body).value();
}

// "?k1=v1&k2=v2" from the parts given, values percent-encoded; "" for none.
class Query {
 public:
  void add(std::string_view key, std::string_view value) {
    text_ += text_.empty() ? '?' : '&';
    text_.append(key).append("=").append(encode_query_value(value));
  }
  void add(std::string_view key, const std::optional<std::string>& value) {
    if (value) add(key, std::string_view(*value));
  }
  void add_number(std::string_view key, std::uint64_t n) { add(key, std::string_view(decimal(n))); }
  const std::string& text() const { return text_; }

  static std::string decimal(std::uint64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, r.ptr);
  }

 private:
  std::string text_;
};

constexpr std::string_view kPresetsPath = "/v1/players/me/presets";

}  // namespace

// ---- presets ----------------------------------------------------------------

rt::Task<AppResult<std::vector<model::CharacterPreset>>> ApiClient::list_presets(
    std::optional<std::string> expansion) const {
  Query q;
  q.add("expansion", expansion);
  std::string url = current_base_url() + std::string(kPresetsPath) + q.text();
  co_return co_await fetch_decoded<std::vector<model::CharacterPreset>>(
      *http_, with_auth(net::Request(net::Method::Get, std::move(url))), "list_presets ");
}

rt::Task<AppResult<model::CharacterPreset>> ApiClient::create_preset(model::CreatePresetRequest req) const {
  net::Request request = with_auth(net::Request(net::Method::Post, current_base_url() + std::string(kPresetsPath)));
  request.json_body(json::to_compact(req, 512));
  co_return co_await fetch_decoded<model::CharacterPreset>(*http_, std::move(request), "create_preset ",
                                                           Success::Exactly201);
}

rt::Task<AppResult<model::CharacterPreset>> ApiClient::update_preset(model::Uuid id,
                                                                     model::CreatePresetRequest req) const {
  std::string url = current_base_url() + std::string(kPresetsPath) + "/" + encode_path_segment(id.to_string());
  net::Request request = with_auth(net::Request(net::Method::Put, std::move(url)));
  request.json_body(json::to_compact(req, 512));
  co_return co_await fetch_decoded<model::CharacterPreset>(*http_, std::move(request), "update_preset ");
}

rt::Task<AppStatus> ApiClient::delete_preset(model::Uuid id) const {
  std::string url = current_base_url() + std::string(kPresetsPath) + "/" + encode_path_segment(id.to_string());
  auto res = co_await send_checked(*http_, with_auth(net::Request(net::Method::Delete, std::move(url))),
                                   "delete_preset ");
  if (!res) co_return Err(std::move(res).error());
  co_return Unit{};
}

// ---- items --------------------------------------------------------------------

rt::Task<AppResult<std::vector<model::CachedItem>>> ApiClient::list_items(
    std::optional<std::string> expansion, std::optional<std::uint8_t> class_id,
    std::optional<std::uint8_t> inventory_type) const {
  Query q;
  q.add("expansion", expansion);
  if (class_id) q.add_number("class", *class_id);
  if (inventory_type) q.add_number("inventory_type", *inventory_type);
  std::string url = current_base_url() + "/v1/items" + q.text();
  co_return co_await fetch_decoded<std::vector<model::CachedItem>>(
      *http_, with_auth(net::Request(net::Method::Get, std::move(url))), "list_items ");
}

rt::Task<AppResult<std::vector<model::CachedItem>>> ApiClient::get_items_by_entries(
    std::vector<std::uint32_t> entries, std::string expansion) const {
  if (entries.empty()) co_return std::vector<model::CachedItem>{};
  std::string list;
  for (std::uint32_t e : entries) {
    if (!list.empty()) list += ',';  // the separator itself is not a value: sent as is
    list += Query::decimal(e);
  }
  Query q;
  q.add("expansion", std::string_view(expansion));
  std::string url = current_base_url() + "/v1/items" + q.text() + "&entries=" + list;
  co_return co_await fetch_decoded<std::vector<model::CachedItem>>(
      *http_, with_auth(net::Request(net::Method::Get, std::move(url))), "get_items_by_entries ");
}

// ---- talents and glyphs -------------------------------------------------------

rt::Task<AppResult<nlohmann::json>> ApiClient::fetch_talents(std::string expansion) const {
  std::string url = current_base_url() + "/v1/talents/" + encode_path_segment(expansion);
  co_return co_await fetch_decoded<nlohmann::json>(*http_, with_auth(net::Request(net::Method::Get, std::move(url))),
                                                   "fetch_talents " + expansion + ": ");
}

rt::Task<AppResult<nlohmann::json>> ApiClient::fetch_glyphs(std::string expansion) const {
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
  q.add("color", color);
  q.add("expansion", expansion);
  std::string url = current_base_url() + "/v1/gems" + q.text();
  co_return co_await fetch_decoded<std::vector<model::CachedGem>>(
      *http_, with_auth(net::Request(net::Method::Get, std::move(url))), "list_gems ");
}

rt::Task<AppResult<std::vector<model::Consumable>>> ApiClient::list_consumables(std::string expansion) const {
  std::string url = current_base_url() + "/v1/consumables/" + encode_path_segment(expansion);
  co_return co_await fetch_decoded<std::vector<model::Consumable>>(
      *http_, with_auth(net::Request(net::Method::Get, std::move(url))), "list_consumables ");
}

}  // namespace qelvarn

/*
 * Looks up tooltip HTML in the guarded cache and, on a miss, fetches it with a fresh HTTP client.
 * fetch_tooltip checks the status, parses the JSON, extracts the "tooltip" string and stores it.
 * Every failure becomes a plain error string.
 */
#include "orchestrator/tooltips.h"

#include <optional>

#include "base/error.h"
#include "json/json.h"
#include "log/log.h"
#include "net/http.h"

namespace qelvarn {
namespace {
constexpr std::string_view kTooltipsLog = "qelvarn_lib::commands";
}  // namespace

// Any value other than Item is spelled as Spell.
std::string_view tooltip_kind_name(TooltipKind kind) { return kind == TooltipKind::Item ? "Item" : "Spell"; }
std::string_view tooltip_kind_word(TooltipKind kind) { return kind == TooltipKind::Item ? "item" : "spell"; }

rt::Task<Result<std::string, std::string>> fetch_tooltip(TooltipCache& cache, std::string base_url, TooltipKind kind,
                                                         std::uint32_t id, model::Expansion expansion) {
  const TooltipKey key{kind, id, expansion};
  // The lookup copies the string out, so the cache lock is held only for the find.
  auto hit = cache.with([&](const auto& map) -> std::optional<std::string> {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
  if (hit) co_return std::move(*hit);

  log::debug(kTooltipsLog, "tooltip cache miss, fetching wowhead",
             {{"kind", std::string(tooltip_kind_name(kind))},
              {"id", std::to_string(id)},
              {"expansion", std::string(model::to_string(expansion))}});

  // The expansion text is appended to the base directly, so the base must end with "/": this gives
  // "{base}{expansion}/tooltip/spell/123".
  std::string url = std::move(base_url);
  url += model::to_string(expansion);
  url += "/tooltip/";
  url += tooltip_kind_word(kind);
  url += '/';
  url += std::to_string(id);

  auto client = net::HttpClient::build({});
  if (!client) co_return Err(error_to_ipc_string(std::move(client).error()));
  net::Request req(net::Method::Get, std::move(url));
  // A client or server error fails on its status alone.
  req.read_body(net::ReadBody::IfNotError);
  auto res = co_await client.value()->send(std::move(req));
  if (!res) co_return Err(error_to_ipc_string(std::move(res).error()));
  auto status = res->error_for_status();
  if (!status) co_return Err(error_to_ipc_string(std::move(status).error()));
  auto parsed = json::parse_free(res->body);
  if (!parsed) co_return Err(error_to_ipc_string(net::HttpError::decode(parsed.error().display())));

  const nlohmann::json& value = parsed.value();
  auto it = value.is_object() ? value.find("tooltip") : value.end();
  // A non-object reply, a missing key and a non-string value all give the same missing-field
  // error.
  if (!value.is_object() || it == value.end() || !it->is_string()) {
    co_return Err("wowhead response missing 'tooltip' field for " + std::string(tooltip_kind_word(kind)) + " " +
                  std::to_string(id));
  }
  std::string html = it->get<std::string>();
  // Two concurrent misses on one key both fetch, and the later store replaces the earlier one.
  cache.with([&](auto& map) { map.insert_or_assign(key, html); });
  co_return html;
}

}  // namespace qelvarn

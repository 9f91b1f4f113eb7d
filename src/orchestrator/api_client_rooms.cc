// The room requests of ApiClient: membership, ready and start, the room
// list, the raid templates, the boot estimate and the event stream's room
// check.
#include <nlohmann/json.hpp>

#include "orchestrator/api_client.h"

namespace qelvarn {

namespace {

std::string room_url(const ApiClient& api, const model::Uuid& id, std::string_view suffix = {}) {
  // A UUID's text holds only hexadecimal digits and hyphens; encoding it
  // keeps that promise visible here.
  std::string url = api.current_base_url() + "/v1/rooms/" + encode_path_segment(id.to_string());
  url += suffix;
  return url;
}

// Sends a request whose accepted reply is a RoomStatus. `accept` decides on
// the status; `failure` builds the text for any other status.
template <class Accept, class Failure>
rt::Task<AppResult<model::RoomStatus>> send_for_room(const net::HttpClient& http, net::Request req, Accept accept,
                                                     Failure failure) {
  auto res = co_await http.send(std::move(req));
  if (!res) co_return Err(api_error_from_http(std::move(res).error()));
  const auto& r = res.value();
  if (!accept(r.status())) co_return Err(AppError::api(failure(r.status_text())));
  auto room = decode_body<model::RoomStatus>(r.body);
  if (!room) co_return Err(api_error_from_http(std::move(room).error()));
  co_return std::move(room).value();
}

bool is_2xx(int status) { return status >= 200 && status < 300; }

}  // namespace

rt::Task<AppResult<model::RoomStatus>> ApiClient::create_room(std::string raid_template_id,
                                                              std::string mode_id) const {
  nlohmann::json body = nlohmann::json::object();
  body["mode_id"] = std::move(mode_id);
  body["raid_template_id"] = std::move(raid_template_id);
  net::Request req = with_auth(net::Request(net::Method::Post, current_base_url() + "/v1/rooms"));
  req.json_body(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  auto task = send_for_room(
      *http_, std::move(req), [](int s) { return s == 201; },
      [](const std::string& status) { return "create_room failed: " + status; });
  co_return co_await std::move(task);
}

rt::Task<AppResult<model::RoomStatus>> ApiClient::join_room(const model::Uuid& room_id) const {
  std::string id = room_id.to_string();
  net::Request req = with_auth(net::Request(net::Method::Post, room_url(*this, room_id, "/join")));
  // (Tasks built before they are awaited: GCC 12 may destroy a capturing
  // lambda written inside a co_await expression twice.)
  auto task = send_for_room(*http_, std::move(req), is_2xx,
                            [id](const std::string& status) { return "join_room " + id + ": " + status; });
  co_return co_await std::move(task);
}

rt::Task<AppResult<model::RoomStatus>> ApiClient::ready_room(const model::Uuid& room_id,
                                                             std::optional<model::Uuid> preset_id) const {
  std::string body = "{\"preset_id\":";
  body += preset_id ? "\"" + preset_id->to_string() + "\"" : std::string("null");
  body += "}";
  net::Request req = with_auth(net::Request(net::Method::Post, room_url(*this, room_id, "/ready")));
  req.json_body(std::move(body));
  auto task = send_for_room(*http_, std::move(req), is_2xx,
                            [](const std::string& status) { return "ready_room " + status; });
  co_return co_await std::move(task);
}

rt::Task<AppResult<model::RoomStatus>> ApiClient::start_room(const model::Uuid& room_id) const {
  std::string id = room_id.to_string();
  net::Request req = with_auth(net::Request(net::Method::Post, room_url(*this, room_id, "/start")));
  auto task = send_for_room(*http_, std::move(req), is_2xx,
                            [id](const std::string& status) { return "start_room " + id + ": " + status; });
  co_return co_await std::move(task);
}

rt::Task<AppResult<std::vector<model::RoomSummary>>> ApiClient::request_room_list() const {
  net::Request req = with_auth(net::Request(net::Method::Get, current_base_url() + "/v1/rooms"));
  auto res = co_await http_->send(std::move(req));
  if (!res) co_return Err(api_error_from_http(std::move(res).error()));
  // The status is not examined: a list is a list, whatever came with it.
  auto rooms = decode_body<std::vector<model::RoomSummary>>(res->body);
  if (!rooms) co_return Err(api_error_from_http(std::move(rooms).error()));
  co_return std::move(rooms).value();
}

rt::Task<AppResult<std::vector<model::RaidTemplateDto>>> ApiClient::request_raid_templates(
    std::optional<std::string> expansion) const {
  std::string url = current_base_url() + "/v1/raid-templates";
  if (expansion) url += "?expansion=" + encode_query_value(*expansion);
  // No bearer: the templates are public.
  auto res = co_await http_->send(net::Request(net::Method::Get, std::move(url)));
  if (!res) co_return Err(api_error_from_http(std::move(res).error()));
  if (!res->is_success()) co_return Err(AppError::api("fetch_raid_templates failed: " + res->status_text()));
  auto templates = decode_body<std::vector<model::RaidTemplateDto>>(res->body);
  if (!templates) co_return Err(api_error_from_http(std::move(templates).error()));
  co_return std::move(templates).value();
}

rt::Task<AppResult<model::BootEtaResponse>> ApiClient::request_boot_eta() const {
  net::Request req = with_auth(net::Request(net::Method::Get, current_base_url() + "/v1/rooms/boot-eta"));
  auto res = co_await http_->send(std::move(req));
  if (!res) co_return Err(api_error_from_http(std::move(res).error()));
  if (!res->is_success()) co_return Err(AppError::api("fetch_boot_eta " + res->status_text()));
  auto eta = decode_body<model::BootEtaResponse>(res->body);
  if (!eta) co_return Err(api_error_from_http(std::move(eta).error()));
  co_return std::move(eta).value();
}

rt::Task<std::optional<int>> ApiClient::check_room(const model::Uuid& room_id) const {
  auto res = co_await http_->send(with_auth(net::Request(net::Method::Get, room_url(*this, room_id))));
  if (!res) co_return std::nullopt;
  if (res->is_success()) {
    // The room exists; its body is read and dropped whether or not it decodes.
    (void)decode_body<model::RoomStatus>(res->body);
  }
  co_return res->status();
}

}  // namespace qelvarn

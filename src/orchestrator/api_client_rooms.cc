// The room requests of ApiClient: membership, ready and start, the room
// list, the raid templates, the boot estimate and the event stream's room
// check.
#include <nlohmann/json.hpp>

#include "orchestrator/api_client.h"
#include "orchestrator/api_send.h"

namespace qelvarn {

namespace {

std::string room_url(const ApiClient& api, const model::Uuid& id, std::string_view suffix = {}) {
  // A UUID's text holds only hexadecimal digits and hyphens; encoding it
  // keeps that promise visible here.
  std::string url = api.current_base_url() + "/v1/rooms/" + encode_path_segment(id.to_string());
  url += suffix;
  return url;
}

using api_send::Accept;

// Sends a request whose accepted reply is a RoomStatus; any other status
// fails with `failure` built from the status text, the body unread.
template <class Failure>
rt::Task<AppResult<model::RoomStatus>> send_for_room(const net::HttpClient& http, net::Request req, Accept accept,
                                                     Failure failure) {
  auto refusal = [failure = std::move(failure)](const net::Response& r) { return AppError::api(failure(r.status_text())); };
  auto task = api_send::send_decoded<model::RoomStatus>(http, std::move(req), accept, std::move(refusal));
  co_return co_await std::move(task);
}

}  // namespace

rt::Task<AppResult<model::RoomStatus>> ApiClient::create_room(std::string raid_template_id,
                                                              std::string mode_id) const {
  nlohmann::json body = nlohmann::json::object();
  body["mode_id"] = std::move(mode_id);
  body["raid_template_id"] = std::move(raid_template_id);
  net::Request req = with_auth(net::Request(net::Method::Post, current_base_url() + "/v1/rooms"));
  req.json_body(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  auto task = send_for_room(
      *http_, std::move(req), Accept::Created,
      [](const std::string& status) { return "create_room failed: " + status; });
  co_return co_await std::move(task);
}

rt::Task<AppResult<model::RoomStatus>> ApiClient::join_room(const model::Uuid& room_id) const {
  std::string id = room_id.to_string();
  net::Request req = with_auth(net::Request(net::Method::Post, room_url(*this, room_id, "/join")));
  // (Tasks built before they are awaited: GCC 12 may destroy a capturing
  // lambda written inside a co_await expression twice.)
  auto task = send_for_room(*http_, std::move(req), Accept::Success,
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
  auto task = send_for_room(*http_, std::move(req), Accept::Success,
                            [](const std::string& status) { return "ready_room " + status; });
  co_return co_await std::move(task);
}

rt::Task<AppResult<model::RoomStatus>> ApiClient::start_room(const model::Uuid& room_id) const {
  std::string id = room_id.to_string();
  net::Request req = with_auth(net::Request(net::Method::Post, room_url(*this, room_id, "/start")));
  auto task = send_for_room(*http_, std::move(req), Accept::Success,
                            [id](const std::string& status) { return "start_room " + id + ": " + status; });
  co_return co_await std::move(task);
}

rt::Task<AppResult<std::vector<model::RoomSummary>>> ApiClient::request_room_list() const {
  net::Request req = with_auth(net::Request(net::Method::Get, current_base_url() + "/v1/rooms"));
  // The status is not examined: a list is a list, whatever came with it.
  auto task = api_send::send_decoded<std::vector<model::RoomSummary>>(*http_, std::move(req), Accept::AnyStatus,
                                                                      api_send::failed_with(""));
  co_return co_await std::move(task);
}

rt::Task<AppResult<std::vector<model::RaidTemplateDto>>> ApiClient::request_raid_templates(
    std::optional<std::string> expansion) const {
  api_send::Query q;
  q.add("expansion", expansion);
  // No bearer: the templates are public.
  net::Request req(net::Method::Get, current_base_url() + "/v1/raid-templates" + q.text());
  auto task = api_send::send_decoded<std::vector<model::RaidTemplateDto>>(
      *http_, std::move(req), Accept::Success, api_send::failed_with("fetch_raid_templates failed: "));
  co_return co_await std::move(task);
}

rt::Task<AppResult<model::BootEtaResponse>> ApiClient::request_boot_eta() const {
  net::Request req = with_auth(net::Request(net::Method::Get, current_base_url() + "/v1/rooms/boot-eta"));
  auto task = api_send::send_decoded<model::BootEtaResponse>(*http_, std::move(req), Accept::Success,
                                                             api_send::failed_with("fetch_boot_eta "));
  co_return co_await std::move(task);
}

rt::Task<std::optional<int>> ApiClient::check_room(const model::Uuid& room_id) const {
  net::Request req = with_auth(net::Request(net::Method::Get, room_url(*this, room_id)));
  // Only a 2xx body is read (and dropped, whether or not it decodes): a 404
  // ends the stream at its head, however its body would go on.
  req.read_body(net::ReadBody::IfSuccess);
  auto res = co_await http_->send(std::move(req));
  if (!res) co_return std::nullopt;
  co_return res->status();
}

}  // namespace qelvarn

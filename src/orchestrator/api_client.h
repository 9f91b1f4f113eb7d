#pragma once
// ApiClient: the one client through which the program talks to the
// orchestrator. It holds the base address, one pooled HTTP client (30-second
// whole-request limit) and the bearer token of the signed-in player.
//
// Every orchestrator request is "{base}{path}" with the base exactly as held
// (no trimming, no separator added) and a path starting with "/v1/". Values
// placed in a path or a query are percent-encoded with encode_path_segment /
// encode_query_value so they can never add a segment, a parameter or a
// fragment.
//
// The body of an answer is read only when the call uses it: every call goes
// through one "send, check the status, decode" helper (api_send.h) that reads
// the body only of the statuses the call accepts, and none at all for a call
// that only looks at the status, so a refused answer ends the call at its
// head however slowly a body would follow.
//
// Thread safety: every method may be called from any thread. The address and
// the token each sit behind a read-write lock held only for a copy, never
// while a request is built further or sent.
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/json.h"
#include "model/account.h"
#include "model/catalog.h"
#include "model/preset.h"
#include "model/room.h"
#include "net/http.h"
#include "runtime/runtime.h"

namespace qelvarn {

// An HTTP-client failure as the Api variant carrying the client's text.
AppError api_error_from_http(net::HttpError e);

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~)
// as %XX (upper-case hex), so the value stays one path segment; the dots of a
// segment that is "." or ".." are encoded as well. Identifiers, expansion
// words and decimal numbers come out unchanged.
std::string encode_path_segment(std::string_view value);
// The same encoding for one query value (a blank becomes %20, never "+").
std::string encode_query_value(std::string_view value);

// Decodes a whole reply body as T; any failure becomes the HTTP client's
// decoding error ("error decoding response body"), whatever the reader said.
template <class T>
Result<T, net::HttpError> decode_body(std::string_view body) {
  auto r = json::from_text<T>(body);
  if (!r) return Err(net::HttpError::decode(r.error().display()));
  return std::move(r).value();
}

// The health address of an orchestrator address: every trailing "/" removed,
// then "/healthz".
std::string health_url(std::string_view base);

class ApiClient {
 public:
  static constexpr std::chrono::seconds DEFAULT_TIMEOUT{30};
  static constexpr std::chrono::seconds PING_TIMEOUT{3};

  // Builds the pooled client; fails only when the HTTP client cannot be
  // built (start-up treats that as fatal).
  static Result<std::shared_ptr<ApiClient>, net::HttpError> create(std::string base_url);

  ApiClient(std::string base_url, std::shared_ptr<net::HttpClient> http);

  std::string current_base_url() const;
  void set_base_url(std::string url);
  void set_token(std::optional<std::string> token);
  // Adds "authorization: Bearer {token}" when a token is held. A request that
  // already holds an error is returned unchanged; a token with a control
  // character turns the request into a builder error.
  net::Request with_auth(net::Request request) const;
  const net::HttpClient& http_client() const { return *http_; }

  // POST {base}/v1/players (no bearer) with {"display_name","password",
  // "username"}. 409: "username already taken"; other non-2xx:
  // "register failed: {status}".
  rt::Task<AppResult<model::AuthResponse>> register_player(std::string username, std::string password,
                                                           std::string display_name) const;
  // POST {base}/v1/auth/login (no bearer) with {"password","username"}.
  // 401: "invalid credentials"; other non-2xx: "login failed: {status}".
  rt::Task<AppResult<model::AuthResponse>> login(std::string username, std::string password) const;
  // GET {base}/v1/players/me with bearer. 401: Unauthorized; other non-2xx:
  // "get_me failed: {status}".
  rt::Task<AppResult<model::PlayerProfile>> get_me() const;
  // POST {base}/v1/auth/logout with bearer and no body. Non-2xx:
  // "logout failed: {status}".
  rt::Task<AppStatus> logout() const;

  // DELETE {base}/v1/rooms/{room}; any HTTP answer counts as success, only a
  // transport failure is an error.
  rt::Task<AppStatus> send_leave_room(const model::Uuid& room_id) const;

  // ---- presets and the catalog (api_client_presets.cc) ------------------
  // Each sends one request with the bearer header (when a token is held) and
  // decodes the whole reply. A transport failure is Api with the HTTP
  // client's text; a status outside 200-299 (create_preset: other than 201)
  // is Api "{operation} {status}" (talents, glyphs: "{operation} {expansion}:
  // {status}") and the body is not read; a body that does not decode is Api
  // "error decoding response body". Text values are percent-encoded where
  // they enter the path or the query; nothing is cached.

  // GET {base}/v1/players/me/presets[?expansion={e}].
  rt::Task<AppResult<std::vector<model::CharacterPreset>>> list_presets(std::optional<std::string> expansion) const;
  // POST {base}/v1/players/me/presets with the request as body; 201 only.
  rt::Task<AppResult<model::CharacterPreset>> create_preset(model::CreatePresetRequest req) const;
  // PUT {base}/v1/players/me/presets/{id} with the request as body.
  rt::Task<AppResult<model::CharacterPreset>> update_preset(model::Uuid id, model::CreatePresetRequest req) const;
  // DELETE {base}/v1/players/me/presets/{id}; the reply body is dropped.
  rt::Task<AppStatus> delete_preset(model::Uuid id) const;

  // GET {base}/v1/items[?expansion=&class=&inventory_type=], the given parts
  // in that order ("list_items").
  rt::Task<AppResult<std::vector<model::CachedItem>>> list_items(std::optional<std::string> expansion,
                                                                 std::optional<std::uint8_t> class_id,
                                                                 std::optional<std::uint8_t> inventory_type) const;
  // GET {base}/v1/items?expansion={e}&entries={a,b,...} ("get_items_by_entries").
  // An empty list is answered at once with an empty list: nothing is sent.
  rt::Task<AppResult<std::vector<model::CachedItem>>> get_items_by_entries(std::vector<std::uint32_t> entries,
                                                                           std::string expansion) const;
  // GET {base}/v1/talents/{e} and {base}/v1/glyphs/{e}: any JSON value, as a
  // free-form value (objects sorted by key, a repeated key keeps its last value).
  rt::Task<AppResult<nlohmann::json>> fetch_talents(std::string expansion) const;
  rt::Task<AppResult<nlohmann::json>> fetch_glyphs(std::string expansion) const;
  // GET {base}/v1/enchants[?expansion={e}].
  rt::Task<AppResult<std::vector<model::CachedEnchant>>> list_enchants(std::optional<std::string> expansion) const;
  // GET {base}/v1/gems[?color={c}&expansion={e}], the given parts in that order.
  rt::Task<AppResult<std::vector<model::CachedGem>>> list_gems(std::optional<std::string> color,
                                                               std::optional<std::string> expansion) const;
  // GET {base}/v1/consumables/{e}.
  rt::Task<AppResult<std::vector<model::Consumable>>> list_consumables(std::string expansion) const;
  // ---- rooms (api_client_rooms.cc) ----------------------------------------
  // Room ids go into paths as lower-case hyphenated UUIDs; every failure is
  // the Api variant. A status outside the accepted range carries the
  // operation's own text and the reply body is not read.
  //
  // POST {base}/v1/rooms with {"mode_id","raid_template_id"} and bearer;
  // only 201 counts: "create_room failed: {status}".
  rt::Task<AppResult<model::RoomStatus>> create_room(std::string raid_template_id, std::string mode_id) const;
  // POST {base}/v1/rooms/{id}/join, bearer, no body; 2xx: "join_room {id}: {status}".
  rt::Task<AppResult<model::RoomStatus>> join_room(const model::Uuid& room_id) const;
  // POST {base}/v1/rooms/{id}/ready with {"preset_id":id|null}; 2xx: "ready_room {status}".
  rt::Task<AppResult<model::RoomStatus>> ready_room(const model::Uuid& room_id,
                                                    std::optional<model::Uuid> preset_id) const;
  // POST {base}/v1/rooms/{id}/start, no body; 2xx: "start_room {id}: {status}".
  rt::Task<AppResult<model::RoomStatus>> start_room(const model::Uuid& room_id) const;
  // GET {base}/v1/rooms with bearer; the status is not examined, the body
  // must be a list of rooms.
  rt::Task<AppResult<std::vector<model::RoomSummary>>> request_room_list() const;
  // GET {base}/v1/raid-templates[?expansion={percent-encoded}] without bearer;
  // 2xx: "fetch_raid_templates failed: {status}".
  rt::Task<AppResult<std::vector<model::RaidTemplateDto>>> request_raid_templates(
      std::optional<std::string> expansion) const;
  // GET {base}/v1/rooms/boot-eta with bearer; 2xx: "fetch_boot_eta {status}".
  rt::Task<AppResult<model::BootEtaResponse>> request_boot_eta() const;
  // The room check of the event stream: GET {base}/v1/rooms/{id} with
  // bearer. The reply's status, or nothing when no reply came.
  rt::Task<std::optional<int>> check_room(const model::Uuid& room_id) const;
  // ---- end rooms ------------------------------------------------------------

  // GET {health address of the base} with a 3-second limit on the shared
  // client, no token. True only for status 200; a transport failure is
  // logged at DEBUG and gives false.
  rt::Task<bool> ping() const;

 private:
  mutable std::shared_mutex base_mu_;
  std::string base_url_;
  std::shared_ptr<net::HttpClient> http_;
  mutable std::shared_mutex token_mu_;
  std::optional<std::string> bearer_token_;
};

// Probes an address typed by the user with a client of its own (3-second
// limit): true only for status 200 on its health address. Never fails.
rt::Task<bool> ping_url(std::string url);

}  // namespace qelvarn

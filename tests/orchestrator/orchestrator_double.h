#pragma once
// In-process stand-in for the orchestrator service: a real HTTP + websocket
// server on 127.0.0.1 (see HttpDouble for recording and scripting) that keeps
// players, tokens, rooms and presets like the real service and serves seeded
// catalogs.
//
// Routes (everything else: 404; a known path with another method: 405):
//   GET  /healthz                                  200 "ok"
//   POST /v1/players                               201 AuthResponse | 400 | 409 taken
//   POST /v1/auth/login                            200 AuthResponse | 400 | 401
//   POST /v1/auth/logout              (bearer)     204, the token stops working
//   GET  /v1/players/me               (bearer)     200 PlayerProfile
//   GET  /v1/players/me/presets[?expansion=]   (bearer)  200 [CharacterPreset]
//   POST /v1/players/me/presets       (bearer)     201 CharacterPreset | 400
//   PUT  /v1/players/me/presets/{id}  (bearer)     200 CharacterPreset | 400 | 404
//   DELETE /v1/players/me/presets/{id} (bearer)    204 | 404
//   GET  /v1/rooms                                 200 [RoomSummary]
//   POST /v1/rooms                    (bearer)     201 RoomStatus | 400 | 404 unknown template/mode
//   GET  /v1/rooms/boot-eta                        200 BootEtaResponse
//   GET  /v1/rooms/{id}                            200 RoomStatus | 404
//   DELETE /v1/rooms/{id}             (bearer)     204 (leaves; an empty room is removed) | 404
//   POST /v1/rooms/{id}/join          (bearer)     200 RoomStatus | 404 | 409 full or started
//   POST /v1/rooms/{id}/ready         (bearer)     200 RoomStatus (ready flips) | 400 | 403 | 404
//   POST /v1/rooms/{id}/start         (bearer)     200 RoomStatus (state "starting") | 403 | 404 | 409
//   GET  /v1/rooms/{id}/events        websocket upgrade for an existing room, else 404
//   GET  /v1/raid-templates[?expansion=]           200 [RaidTemplateDto]
//   GET  /v1/items[?expansion=&class=&inventory_type=] or ?expansion=&entries=a,b   200 [CachedItem]
//   GET  /v1/gems[?color=&expansion=]              200 [CachedGem]
//   GET  /v1/enchants[?expansion=]                 200 [CachedEnchant]
//   GET  /v1/consumables/{expansion}               200 [Consumable]
//   GET  /v1/talents/{expansion}, /v1/glyphs/{expansion}   200 seeded value | 404
// "(bearer)" routes answer 401 without a valid "Authorization: Bearer <token>".
// Catalog filters on `expansion` apply only to entries that carry that key,
// so gems and enchants may be seeded with an extra "expansion" member.
//
// With auto events on (the default), joins, leaves, ready changes, starts and
// set_room_state() push the matching event to the room's websocket
// subscribers; removing a room closes its subscribers with code 1000.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orchestrator/http_double.h"

namespace qelvarn::testing {

class OrchestratorDouble : public HttpDouble {
 public:
  OrchestratorDouble();
  ~OrchestratorDouble() override;

  // --- players and tokens ------------------------------------------------
  struct Account {
    std::string token;
    nlohmann::json profile;  // PlayerProfile
  };
  // Registers a player (as POST /v1/players would) and returns a valid token.
  Account add_player(const std::string& username, const std::string& password,
                     const std::string& display_name = {});
  std::string issue_token(const std::string& username);  // another valid token
  void revoke_token(const std::string& token);
  bool token_valid(const std::string& token) const;
  std::optional<nlohmann::json> player(const std::string& username) const;
  void patch_player(const std::string& username, const nlohmann::json& merge_patch);

  // --- rooms -------------------------------------------------------------
  void set_raid_templates(nlohmann::json templates);
  nlohmann::json raid_templates() const;
  void set_game_server(std::string auth_host, std::uint16_t auth_port, std::string world_host,
                       std::uint16_t world_port);
  void set_boot_eta(nlohmann::json eta);
  void set_auto_events(bool on);
  // Server-side room changes (no HTTP); throw std::invalid_argument for an
  // unknown room, player, template or mode.
  nlohmann::json create_room(const std::string& creator_username, const std::string& template_id,
                             const std::string& mode_id);
  nlohmann::json join_room(const std::string& room_id, const std::string& username);
  std::optional<nlohmann::json> room(const std::string& room_id) const;
  std::vector<nlohmann::json> rooms() const;
  void patch_room(const std::string& room_id, const nlohmann::json& merge_patch);
  void set_room_state(const std::string& room_id, const std::string& state, bool announce = true);
  void remove_room(const std::string& room_id);

  // --- room events -------------------------------------------------------
  static std::string events_path(const std::string& room_id);  // "/v1/rooms/{id}/events"
  // Each waits until the frame is written; returns how many subscribers got it.
  std::size_t push(const std::string& room_id, std::string text);
  std::size_t push(const std::string& room_id, const nlohmann::json& event);
  std::size_t push_binary(const std::string& room_id, std::string bytes);
  std::size_t ping(const std::string& room_id);
  std::size_t close_events(const std::string& room_id, std::uint16_t code = 1000, std::string reason = {});
  std::size_t drop_events(const std::string& room_id);  // abrupt TCP close
  std::size_t end_events(const std::string& room_id, WsEnd how, std::uint16_t code = 1000);  // see WsEnd
  std::size_t subscribers(const std::string& room_id) const;
  std::size_t handshakes(const std::string& room_id) const;
  bool wait_for_subscribers(const std::string& room_id, std::size_t n,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // --- presets -----------------------------------------------------------
  // Stores a preset for the player from a CreatePresetRequest-shaped object.
  nlohmann::json add_preset(const std::string& username, const nlohmann::json& request);
  std::vector<nlohmann::json> presets(const std::string& username) const;

  // --- catalogs ----------------------------------------------------------
  void set_items(nlohmann::json items);
  void set_gems(nlohmann::json gems);
  void set_enchants(nlohmann::json enchants);
  void set_consumables(nlohmann::json consumables);
  void set_talents(const std::string& expansion, nlohmann::json value);
  void set_glyphs(const std::string& expansion, nlohmann::json value);

  // --- catalog fixtures ----------------------------------------------------
  // A file of tests/orchestrator/fixtures parsed, e.g. fixture("items.json");
  // throws std::runtime_error when it is missing or not JSON.
  static nlohmann::json fixture(const std::string& name);
  // Seeds the catalogs from the fixture files, in the orchestrator's wire
  // format: a few dozen items across every slot (three expansions), gems of
  // every colour, enchantments (runeforges included), consumables of every
  // category, the warrior's talent trees of every expansion and its wotlk
  // glyphs.
  void seed_catalog_fixtures();

  static std::string new_uuid();  // random, lower-case hyphenated

 private:
  struct Player {
    std::string password;
    nlohmann::json profile;
  };

  Reply handle(const RecordedRequest& req);
  Reply handle_rooms(const RecordedRequest& req, const std::vector<std::string>& seg);
  Reply handle_presets(const RecordedRequest& req, const std::vector<std::string>& seg);
  Reply handle_catalog(const RecordedRequest& req, const std::vector<std::string>& seg);
  std::optional<std::string> bearer_user(const RecordedRequest& req) const;  // needs mu_
  Account add_player_locked(const std::string& username, const std::string& password,
                            const std::string& display_name);
  std::string issue_token_locked(const std::string& username);
  nlohmann::json* find_room(const std::string& room_id);
  nlohmann::json create_room_locked(const std::string& username, const std::string& template_id,
                                    const std::string& mode_id);
  nlohmann::json make_slot(const Player& p) const;
  nlohmann::json make_preset(const std::string& username, const nlohmann::json& request,
                             const std::string& id, std::int64_t created_at) const;
  void announce(const std::string& room_id, const nlohmann::json& event);

  mutable std::mutex mu_;
  std::map<std::string, Player> players_;
  std::map<std::string, std::string> tokens_;  // token -> username
  std::vector<nlohmann::json> rooms_;           // RoomStatus objects, in creation order
  std::map<std::string, std::vector<nlohmann::json>> presets_;  // username -> presets
  nlohmann::json templates_;
  nlohmann::json items_ = nlohmann::json::array();
  nlohmann::json gems_ = nlohmann::json::array();
  nlohmann::json enchants_ = nlohmann::json::array();
  nlohmann::json consumables_ = nlohmann::json::array();
  std::map<std::string, nlohmann::json> talents_;
  std::map<std::string, nlohmann::json> glyphs_;
  nlohmann::json boot_eta_;
  std::string auth_host_ = "127.0.0.1";
  std::uint16_t auth_port_ = 3724;
  std::string world_host_ = "127.0.0.1";
  std::uint16_t world_port_ = 8085;
  bool auto_events_ = true;
};

}  // namespace qelvarn::testing

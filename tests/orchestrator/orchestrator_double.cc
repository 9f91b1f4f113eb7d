#include "orchestrator/orchestrator_double.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <chrono>
#include <random>
#include <set>
#include <stdexcept>

namespace qelvarn::testing {

using nlohmann::json;

namespace {

// Seconds since the system_clock epoch, used for created_at, started_at and updated_at stamps.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string lower(std::string s) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F, which would be
  // negative as plain char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Returns n lowercase hex digits; each thread has its own generator, so concurrent server threads
// never share engine state.
std::string random_hex(std::size_t n) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(n, '0');
  // Masking with 15 keeps the low four bits of each draw, which index the 16 hex digits.
  for (auto& c : out) c = kHex[rng() & 15];
  return out;
}

// Decodes %XX escapes and turns a literal '+' into a space; for example "a%2Bb+c" becomes "a+b c",
// because the escaped plus is decoded and not converted again.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound requires two characters after the '%'. A short tail such as a final "%4" is copied
    // through unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      unsigned v = 0;
      auto r = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
      // Both characters must be hex digits: the ptr check rejects a partial parse such as "%4z",
      // and that '%' is then kept literally.
      if (r.ec == std::errc{} && r.ptr == s.data() + i + 3) {
        out.push_back(static_cast<char>(v));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i] == '+' ? ' ' : s[i]);
  }
  return out;
}

// Returns the percent-decoded value of one query parameter, or nullopt when the key is absent.
std::optional<std::string> query(const RecordedRequest& req, std::string_view key) {
  auto v = req.query_param(key);
  if (!v) return std::nullopt;
  return percent_decode(*v);
}

// Accepts only a complete run of decimal digits. "", "12a", "-1" and values beyond uint64 all give
// nullopt, because from_chars either fails or stops early.
std::optional<std::uint64_t> parse_uint(std::string_view s) {
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Every error response has the same shape: a JSON object with a single "error" string.
Reply error_reply(int status, std::string message) { return Reply::json(status, json{{"error", std::move(message)}}); }

// Parses without exceptions. Malformed JSON and valid JSON that is not an object, such as an
// array, both give nullopt.
std::optional<json> body_object(const RecordedRequest& req) {
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

bool is_string(const json& o, const char* key) { return o.contains(key) && o[key].is_string(); }
// The value must be an integer and at least 0. Floats such as 1.0 and negative numbers fail.
bool is_uint(const json& o, const char* key) {
  return o.contains(key) && o[key].is_number_integer() && o[key].get<std::int64_t>() >= 0;
}

// A CreatePresetRequest-shaped object: the keys the client always sends.
bool valid_preset_request(const json& r) {
  // talents, glyphs and consumables are optional here; make_preset supplies defaults for them.
  return r.is_object() && is_string(r, "name") && is_string(r, "expansion") && is_uint(r, "class") &&
         is_uint(r, "race") && is_uint(r, "level") && r.contains("gear") && r["gear"].is_array();
}

// Builds the list-view projection of a room. player_count is derived from the length of the
// players array, not stored.
json summary_of(const json& room) {
  return json{{"id", room["id"]},
              {"state", room["state"]},
              {"raid_template_id", room["raid_template_id"]},
              {"mode_id", room["mode_id"]},
              {"raid_name", room["raid_name"]},
              {"mode_label", room["mode_label"]},
              {"expansion", room["expansion"]},
              {"player_count", room["players"].size()},
              {"size", room["size"]},
              {"created_at", room["created_at"]}};
}

// Seeds two templates, so a fresh double can create rooms without any setup. set_raid_templates
// replaces them wholesale.
json default_templates() {
  return json::parse(R"([
    {"id":"naxxramas","name":"Naxxramas","expansion":"wotlk","release_order":1,
     "art_url":"/static/raids/naxxramas.jpg","min_players":1,
     "modes":[{"id":"10n","size":10,"label":"10 joueurs","base_points":100,"multiplier":1.0},
              {"id":"25n","size":25,"label":"25 joueurs","base_points":250,"multiplier":1.5}],
     "tier":7,"boss_count":15},
    {"id":"karazhan","name":"Karazhan","expansion":"tbc","release_order":1,
     "art_url":"/static/raids/karazhan.jpg","min_players":1,
     "modes":[{"id":"10n","size":10,"label":"10 joueurs","base_points":80,"multiplier":1.0}],
     "tier":4,"boss_count":11}
  ])");
}

// Filters catalog entries. No filter, a non-object entry, or an entry without an "expansion" key
// all pass, so untagged entries appear under every expansion.
bool expansion_matches(const json& entry, const std::optional<std::string>& expansion) {
  if (!expansion) return true;
  if (!entry.is_object() || !entry.contains("expansion")) return true;
  return entry["expansion"] == *expansion;
}

}  // namespace

OrchestratorDouble::OrchestratorDouble()
    : templates_(default_templates()), boot_eta_(json{{"median_sec", nullptr}, {"sample_count", 0}}) {
  // Websocket upgrades on a room's events path are accepted only while that room exists in rooms_.
  // Upgrades for unknown ids are refused here, and the upgrade never reaches handle_rooms.
  accept_websockets("/v1/rooms/*/events", [this](const RecordedRequest& req) {
    // "/v1/rooms/{id}/events": the id sits between "/rooms/" and "/events".
    const std::string p = normalize_path(req.path);
    // Adding 7 skips the length of "/rooms/"; the substring ends at the last '/', the one before
    // "events".
    const std::size_t from = p.find("/rooms/") + 7;
    const std::string id = p.substr(from, p.rfind('/') - from);
    std::lock_guard lk(mu_);
    // find_room lowercases the id, so an upgrade path with uppercase hex still matches a stored
    // room.
    return find_room(id) != nullptr;
  });
  // Requests handed to the fallback are answered by handle, running on the server's threads.
  set_fallback([this](const RecordedRequest& req) { return handle(req); });
}

OrchestratorDouble::~OrchestratorDouble() {
  // Stop the server threads before the state they use goes away.
  stop();
}

// Produces a version-4-style UUID in the 8-4-4-4-12 layout, 36 characters, all lowercase.
std::string OrchestratorDouble::new_uuid() {
  std::string h = random_hex(32);
  // Position 12 becomes the third group's leading digit, the version nibble.
  h[12] = '4';
  // The character's code modulo 4 picks one of 8, 9, a or b for the variant nibble; for example
  // '0' (code 48) gives 0 and so '8'.
  h[16] = "89ab"[h[16] % 4];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// Lowercasing makes subscriptions, pushes and announcements agree on one path however the caller
// cased the room id.
std::string OrchestratorDouble::events_path(const std::string& room_id) {
  return "/v1/rooms/" + lower(room_id) + "/events";
}

// ---------------------------------------------------------------------------
// Seeding and inspection

OrchestratorDouble::Account OrchestratorDouble::add_player_locked(const std::string& username,
                                                                 const std::string& password,
                                                                 const std::string& display_name) {
  // Requires mu_ to be held. An existing entry with the same username is overwritten, so public
  // callers check for duplicates first.
  Player p;
  p.password = password;
  p.profile = json{{"player_id", new_uuid()},
                   {"username", username},
                   {"display_name", display_name},
                   {"level", 1},
                   {"points_balance", 0},
                   {"total_points_earned", 0}};
  players_[username] = p;
  // Each new account starts with one freshly issued token, returned alongside a copy of the
  // profile.
  return Account{issue_token_locked(username), p.profile};
}

// Requires mu_ to be held. Tokens are "tok-" plus 40 random hex digits, and a user may hold any
// number of them at once.
std::string OrchestratorDouble::issue_token_locked(const std::string& username) {
  std::string token = "tok-" + random_hex(40);
  tokens_[token] = username;
  return token;
}

OrchestratorDouble::Account OrchestratorDouble::add_player(const std::string& username, const std::string& password,
                                                           const std::string& display_name) {
  std::lock_guard lk(mu_);
  // Seeding an existing username throws, unlike add_player_locked, which would silently replace
  // the account.
  if (players_.count(username)) throw std::invalid_argument("player exists: " + username);
  // An empty display_name falls back to the username.
  return add_player_locked(username, password, display_name.empty() ? username : display_name);
}

std::string OrchestratorDouble::issue_token(const std::string& username) {
  std::lock_guard lk(mu_);
  if (!players_.count(username)) throw std::invalid_argument("unknown player: " + username);
  return issue_token_locked(username);
}

void OrchestratorDouble::revoke_token(const std::string& token) {
  std::lock_guard lk(mu_);
  tokens_.erase(token);
}

bool OrchestratorDouble::token_valid(const std::string& token) const {
  std::lock_guard lk(mu_);
  return tokens_.count(token) > 0;
}

std::optional<json> OrchestratorDouble::player(const std::string& username) const {
  std::lock_guard lk(mu_);
  auto it = players_.find(username);
  if (it == players_.end()) return std::nullopt;
  return it->second.profile;
}

// Applies a JSON merge patch to the profile: null values delete keys and nested objects merge
// recursively.
void OrchestratorDouble::patch_player(const std::string& username, const json& merge_patch) {
  std::lock_guard lk(mu_);
  auto it = players_.find(username);
  if (it == players_.end()) throw std::invalid_argument("unknown player: " + username);
  it->second.profile.merge_patch(merge_patch);
}

void OrchestratorDouble::set_raid_templates(json templates) {
  std::lock_guard lk(mu_);
  templates_ = std::move(templates);
}

json OrchestratorDouble::raid_templates() const {
  std::lock_guard lk(mu_);
  return templates_;
}

void OrchestratorDouble::set_game_server(std::string auth_host, std::uint16_t auth_port, std::string world_host,
                                         std::uint16_t world_port) {
  std::lock_guard lk(mu_);
  auth_host_ = std::move(auth_host);
  auth_port_ = auth_port;
  world_host_ = std::move(world_host);
  world_port_ = world_port;
}

void OrchestratorDouble::set_boot_eta(json eta) {
  std::lock_guard lk(mu_);
  boot_eta_ = std::move(eta);
}

void OrchestratorDouble::set_auto_events(bool on) {
  std::lock_guard lk(mu_);
  auto_events_ = on;
}

// Requires mu_ to be held. Does a case-insensitive linear search over the ids. The returned
// pointer refers into rooms_, and any push_back or erase on rooms_ invalidates it.
json* OrchestratorDouble::find_room(const std::string& room_id) {
  const std::string id = lower(room_id);
  for (auto& r : rooms_)
    if (r["id"] == id) return &r;
  return nullptr;
}

// Builds a fresh seat for a player: not ready, no preset, and a placeholder loadout. A "ready"
// request with a preset later overwrites the loadout fields.
json OrchestratorDouble::make_slot(const Player& p) const {
  const auto& prof = p.profile;
  return json{{"player_id", prof["player_id"]},
              {"username", prof["username"]},
              {"display_name", prof["display_name"]},
              {"ready", false},
              {"loadout",
               {{"account", prof["username"]},
                {"character_name", prof["display_name"]},
                {"race", 1},
                {"class", 1},
                {"level", 80},
                {"map", 0},
                {"position", {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}, {"orientation", 0.0}}},
                {"equipment", json::array()},
                {"talents", nullptr},
                {"glyphs", nullptr},
                {"consumables", json::array()}}},
              {"preset_id", nullptr},
              {"ilvl", nullptr}};
}

// Requires mu_ to be held. Throws std::invalid_argument for an unknown player, template or mode,
// and handle_rooms maps that to 404.
json OrchestratorDouble::create_room_locked(const std::string& username, const std::string& template_id,
                                            const std::string& mode_id) {
  auto pit = players_.find(username);
  if (pit == players_.end()) throw std::invalid_argument("unknown player: " + username);
  const json* tpl = nullptr;
  for (const auto& t : templates_)
    if (t.is_object() && t.value("id", "") == template_id) tpl = &t;
  if (!tpl) throw std::invalid_argument("unknown raid template: " + template_id);
  const json* mode = nullptr;
  for (const auto& m : (*tpl)["modes"])
    if (m.is_object() && m.value("id", "") == mode_id) mode = &m;
  if (!mode) throw std::invalid_argument("unknown mode: " + mode_id);
  // The game-server endpoints are copied into the room at creation. Later set_game_server calls do
  // not change rooms that already exist.
  json room{{"id", new_uuid()},
            {"state", "waiting_for_players"},
            {"raid_template_id", template_id},
            {"mode_id", mode_id},
            {"raid_name", (*tpl)["name"]},
            {"mode_label", (*mode)["label"]},
            {"expansion", (*tpl)["expansion"]},
            {"players", json::array({make_slot(pit->second)})},
            {"min_players", (*tpl)["min_players"]},
            {"size", (*mode)["size"]},
            {"auth_host", auth_host_},
            {"auth_port", auth_port_},
            {"world_host", world_host_},
            {"world_port", world_port_},
            {"created_at", now_seconds()},
            {"started_at", nullptr},
            {"creator_id", pit->second.profile["player_id"]}};
  rooms_.push_back(room);
  return room;
}

json OrchestratorDouble::create_room(const std::string& creator_username, const std::string& template_id,
                                     const std::string& mode_id) {
  std::lock_guard lk(mu_);
  return create_room_locked(creator_username, template_id, mode_id);
}

// Seats a player directly, without the state and size checks the HTTP join applies. Joining twice
// is a no-op that still returns the room.
json OrchestratorDouble::join_room(const std::string& room_id, const std::string& username) {
  json event;
  json result;
  {
    std::lock_guard lk(mu_);
    json* room = find_room(room_id);
    if (!room) throw std::invalid_argument("unknown room: " + room_id);
    auto pit = players_.find(username);
    if (pit == players_.end()) throw std::invalid_argument("unknown player: " + username);
    auto& players = (*room)["players"];
    bool seated = std::any_of(players.begin(), players.end(),
                              [&](const json& s) { return s["player_id"] == pit->second.profile["player_id"]; });
    if (!seated) {
      players.push_back(make_slot(pit->second));
      event = json{{"t", "player_joined"},
                   {"player_id", pit->second.profile["player_id"]},
                   {"username", username},
                   {"display_name", pit->second.profile["display_name"]}};
    }
    result = *room;
  }
  // Runs after the lock scope has closed, because announce takes mu_ itself. Only a new seat
  // produces a player_joined event.
  if (!event.is_null()) announce(result["id"], event);
  return result;
}

// Returns a copy, so callers can inspect the room without holding the lock or racing the server
// threads.
std::optional<json> OrchestratorDouble::room(const std::string& room_id) const {
  std::lock_guard lk(mu_);
  const std::string id = lower(room_id);
  for (const auto& r : rooms_)
    if (r["id"] == id) return r;
  return std::nullopt;
}

std::vector<json> OrchestratorDouble::rooms() const {
  std::lock_guard lk(mu_);
  return rooms_;
}

void OrchestratorDouble::patch_room(const std::string& room_id, const json& merge_patch) {
  std::lock_guard lk(mu_);
  json* room = find_room(room_id);
  if (!room) throw std::invalid_argument("unknown room: " + room_id);
  room->merge_patch(merge_patch);
}

// Sets the state without validating it. The optional room_state_changed event is sent after the
// lock is released.
void OrchestratorDouble::set_room_state(const std::string& room_id, const std::string& state, bool announce_it) {
  {
    std::lock_guard lk(mu_);
    json* room = find_room(room_id);
    if (!room) throw std::invalid_argument("unknown room: " + room_id);
    (*room)["state"] = state;
  }
  if (announce_it) announce(lower(room_id), json{{"t", "room_state_changed"}, {"state", state}});
}

// An unknown id is not an error: nothing is erased, and with auto events on, subscribers on that
// path still get a normal 1000 close.
void OrchestratorDouble::remove_room(const std::string& room_id) {
  bool announce_close;
  {
    std::lock_guard lk(mu_);
    const std::string id = lower(room_id);
    rooms_.erase(std::remove_if(rooms_.begin(), rooms_.end(), [&](const json& r) { return r["id"] == id; }),
                 rooms_.end());
    announce_close = auto_events_;
  }
  if (announce_close) post_ws_close(events_path(room_id), 1000);
}

// Auto events gate only these implicit announcements. The push overloads below send regardless of
// auto_events_.
void OrchestratorDouble::announce(const std::string& room_id, const json& event) {
  {
    std::lock_guard lk(mu_);
    if (!auto_events_) return;
  }
  post_ws_text(events_path(room_id), event.dump());
}

// ---------------------------------------------------------------------------
// Room events

std::size_t OrchestratorDouble::push(const std::string& room_id, std::string text) {
  // Pushes are explicit test-driven frames on the room's events path. They bypass auto_events_ and
  // do not check that the room exists.
  return ws_send_text(events_path(room_id), std::move(text));
}

std::size_t OrchestratorDouble::push(const std::string& room_id, const json& event) {
  return ws_send_text(events_path(room_id), event.dump());
}

std::size_t OrchestratorDouble::push_binary(const std::string& room_id, std::string bytes) {
  return ws_send_binary(events_path(room_id), std::move(bytes));
}

std::size_t OrchestratorDouble::ping(const std::string& room_id) { return ws_ping(events_path(room_id)); }

std::size_t OrchestratorDouble::close_events(const std::string& room_id, std::uint16_t code, std::string reason) {
  return ws_close(events_path(room_id), code, std::move(reason));
}

std::size_t OrchestratorDouble::drop_events(const std::string& room_id) { return ws_drop(events_path(room_id)); }

std::size_t OrchestratorDouble::end_events(const std::string& room_id, WsEnd how, std::uint16_t code) {
  return ws_end(events_path(room_id), how, code);
}

std::size_t OrchestratorDouble::subscribers(const std::string& room_id) const {
  return ws_subscribers(events_path(room_id));
}

std::size_t OrchestratorDouble::handshakes(const std::string& room_id) const {
  return ws_handshakes(events_path(room_id));
}

bool OrchestratorDouble::wait_for_subscribers(const std::string& room_id, std::size_t n,
                                              std::chrono::milliseconds timeout) const {
  return wait_for_ws_subscribers(events_path(room_id), n, timeout);
}

// ---------------------------------------------------------------------------
// Presets and catalogs

json OrchestratorDouble::make_preset(const std::string& username, const json& request, const std::string& id,
                                     std::int64_t created_at) const {
  // Requires mu_ to be held. players_.at throws if the username is unknown. Optional request keys
  // default to null talents, null glyphs and an empty consumables array.
  const auto& prof = players_.at(username).profile;
  return json{{"id", id},
              {"player_id", prof["player_id"]},
              {"name", request["name"]},
              {"expansion", request["expansion"]},
              {"class", request["class"]},
              {"race", request["race"]},
              {"level", request["level"]},
              {"gear", request["gear"]},
              {"talents", request.value("talents", json())},
              {"glyphs", request.value("glyphs", json())},
              {"consumables", request.value("consumables", json::array())},
              {"created_at", created_at},
              {"updated_at", now_seconds()}};
}

json OrchestratorDouble::add_preset(const std::string& username, const json& request) {
  std::lock_guard lk(mu_);
  if (!players_.count(username)) throw std::invalid_argument("unknown player: " + username);
  // The same shape check as the HTTP POST, but failure throws instead of returning 400.
  if (!valid_preset_request(request)) throw std::invalid_argument("not a preset request: " + request.dump());
  json preset = make_preset(username, request, new_uuid(), now_seconds());
  presets_[username].push_back(preset);
  return preset;
}

std::vector<json> OrchestratorDouble::presets(const std::string& username) const {
  std::lock_guard lk(mu_);
  auto it = presets_.find(username);
  // Returns a copy. A user with no presets, or no account, gets an empty list.
  return it == presets_.end() ? std::vector<json>{} : it->second;
}

void OrchestratorDouble::set_items(json items) {
  std::lock_guard lk(mu_);
  items_ = std::move(items);
}

void OrchestratorDouble::set_gems(json gems) {
  std::lock_guard lk(mu_);
  gems_ = std::move(gems);
}

void OrchestratorDouble::set_enchants(json enchants) {
  std::lock_guard lk(mu_);
  enchants_ = std::move(enchants);
}

void OrchestratorDouble::set_consumables(json consumables) {
  std::lock_guard lk(mu_);
  consumables_ = std::move(consumables);
}

void OrchestratorDouble::set_talents(const std::string& expansion, json value) {
  std::lock_guard lk(mu_);
  talents_[expansion] = std::move(value);
}

void OrchestratorDouble::set_glyphs(const std::string& expansion, json value) {
  std::lock_guard lk(mu_);
  glyphs_[expansion] = std::move(value);
}

// ---------------------------------------------------------------------------
// Catalog fixtures

json OrchestratorDouble::fixture(const std::string& name) {
  // QELVARN_DOUBLE_FIXTURES_DIR is a build-time macro giving the directory that holds the catalog
  // JSON files.
  const std::string path = std::string(QELVARN_DOUBLE_FIXTURES_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path);
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions lets an invalid file be reported with its path, through the
  // discarded check below.
  json value = json::parse(text.str(), nullptr, false);
  if (value.is_discarded()) throw std::runtime_error("fixture is not JSON: " + path);
  return value;
}

// Each setter takes the lock separately, so another thread could observe a partly seeded catalog.
// Glyphs are loaded only for wotlk, so glyph requests for other expansions get 404.
void OrchestratorDouble::seed_catalog_fixtures() {
  set_items(fixture("items.json"));
  set_gems(fixture("gems.json"));
  set_enchants(fixture("enchants.json"));
  set_consumables(fixture("consumables.json"));
  set_talents("wotlk", fixture("talents_wotlk.json"));
  set_talents("tbc", fixture("talents_tbc.json"));
  set_talents("vanilla", fixture("talents_vanilla.json"));
  set_glyphs("wotlk", fixture("glyphs_wotlk.json"));
}

// ---------------------------------------------------------------------------
// Request handling (server threads)

std::optional<std::string> OrchestratorDouble::bearer_user(const RecordedRequest& req) const {
  auto auth = req.header("Authorization");
  static constexpr std::string_view kPrefix = "Bearer ";
  if (!auth || auth->compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  auto it = tokens_.find(auth->substr(kPrefix.size()));
  if (it == tokens_.end()) return std::nullopt;
  return it->second;
}

Reply OrchestratorDouble::handle(const RecordedRequest& req) {
  const std::string path = normalize_path(req.path);
  std::vector<std::string> seg;
  // Splits the path on '/' and drops empty pieces, so "//v1///players/" yields the two segments
  // "v1" and "players".
  for (std::size_t i = 0; i < path.size();) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    seg.push_back(path.substr(i, j - i));
    i = j;
  }
  const std::string& m = req.method;
  auto method_not_allowed = [] { return error_reply(405, "method not allowed"); };

  if (seg.size() == 1 && seg[0] == "healthz") {
    if (m != "GET" && m != "HEAD") return method_not_allowed();
    return Reply::text(200, "ok");
  }
  // healthz is the only route outside the /v1 prefix.
  if (seg.empty() || seg[0] != "v1") return error_reply(404, "not found");

  if (seg.size() == 2 && seg[1] == "players") {
    if (m != "POST") return method_not_allowed();
    auto body = body_object(req);
    if (!body || !is_string(*body, "username") || !is_string(*body, "password") ||
        !is_string(*body, "display_name"))
      return error_reply(400, "invalid registration body");
    std::lock_guard lk(mu_);
    const std::string username = (*body)["username"];
    // The duplicate check and the insert happen under one lock, so two concurrent registrations of
    // the same name cannot both succeed.
    if (players_.count(username)) return error_reply(409, "username already taken");
    Account a = add_player_locked(username, (*body)["password"], (*body)["display_name"]);
    return Reply::json(201, json{{"token", a.token}, {"profile", a.profile}});
  }
  if (seg.size() == 3 && seg[1] == "auth" && seg[2] == "login") {
    if (m != "POST") return method_not_allowed();
    auto body = body_object(req);
    if (!body || !is_string(*body, "username") || !is_string(*body, "password"))
      return error_reply(400, "invalid login body");
    std::lock_guard lk(mu_);
    // An unknown user and a wrong password give the same 401. Every successful login issues an
    // additional token and leaves earlier ones valid.
    auto it = players_.find((*body)["username"].get<std::string>());
    if (it == players_.end() || it->second.password != (*body)["password"].get<std::string>())
      return error_reply(401, "invalid credentials");
    std::string token = issue_token_locked(it->first);
    return Reply::json(200, json{{"token", token}, {"profile", it->second.profile}});
  }
  if (seg.size() == 3 && seg[1] == "auth" && seg[2] == "logout") {
    if (m != "POST") return method_not_allowed();
    std::lock_guard lk(mu_);
    if (!bearer_user(req)) return error_reply(401, "unauthorized");
    // Skipping 7 characters drops "Bearer "; this is valid only because bearer_user has just
    // confirmed that prefix.
    tokens_.erase(req.header("Authorization")->substr(7));
    return Reply::empty(204);
  }
  if (seg.size() == 3 && seg[1] == "players" && seg[2] == "me") {
    if (m != "GET") return method_not_allowed();
    std::lock_guard lk(mu_);
    auto user = bearer_user(req);
    if (!user) return error_reply(401, "unauthorized");
    return Reply::json(200, players_.at(*user).profile);
  }
  // Checked before the generic /players routes would matter. Deeper preset paths go to
  // handle_presets, which does its own length checks.
  if (seg.size() >= 4 && seg[1] == "players" && seg[2] == "me" && seg[3] == "presets")
    return handle_presets(req, seg);
  if (seg.size() >= 2 && seg[1] == "rooms") return handle_rooms(req, seg);
  if (seg.size() == 2 && seg[1] == "raid-templates") {
    if (m != "GET") return method_not_allowed();
    auto expansion = query(req, "expansion");
    std::lock_guard lk(mu_);
    json out = json::array();
    for (const auto& t : templates_)
      if (!expansion || (t.is_object() && t.value("expansion", "") == *expansion)) out.push_back(t);
    return Reply::json(200, out);
  }
  // Every remaining path goes to the catalog handler, which answers 404 for unknown kinds.
  return handle_catalog(req, seg);
}

// Holds mu_ for the whole request. Every preset route requires a bearer token, checked before any
// method or shape validation.
Reply OrchestratorDouble::handle_presets(const RecordedRequest& req, const std::vector<std::string>& seg) {
  const std::string& m = req.method;
  std::lock_guard lk(mu_);
  auto user = bearer_user(req);
  if (!user) return error_reply(401, "unauthorized");
  // operator[] creates an empty list for a user with no presets, so later code can always use the
  // list directly.
  auto& list = presets_[*user];
  if (seg.size() == 4) {
    if (m == "GET") {
      auto expansion = query(req, "expansion");
      json out = json::array();
      for (const auto& p : list)
        if (!expansion || p["expansion"] == *expansion) out.push_back(p);
      return Reply::json(200, out);
    }
    if (m == "POST") {
      auto body = body_object(req);
      if (!body || !valid_preset_request(*body)) return error_reply(400, "invalid preset");
      json preset = make_preset(*user, *body, new_uuid(), now_seconds());
      list.push_back(preset);
      return Reply::json(201, preset);
    }
    return error_reply(405, "method not allowed");
  }
  // A single trailing id segment is the only deeper shape accepted; longer paths get 404.
  if (seg.size() != 5) return error_reply(404, "not found");
  // Ids are generated lowercase, so lowering the path segment makes the lookup case-insensitive.
  const std::string id = lower(seg[4]);
  auto it = std::find_if(list.begin(), list.end(), [&](const json& p) { return p["id"] == id; });
  if (m == "PUT") {
    // A missing preset gives 404 before the body is validated, so a bad body against an unknown id
    // still reports "preset not found".
    if (it == list.end()) return error_reply(404, "preset not found");
    auto body = body_object(req);
    if (!body || !valid_preset_request(*body)) return error_reply(400, "invalid preset");
    *it = make_preset(*user, *body, id, (*it)["created_at"].get<std::int64_t>());
    return Reply::json(200, *it);
  }
  if (m == "DELETE") {
    if (it == list.end()) return error_reply(404, "preset not found");
    list.erase(it);
    return Reply::empty(204);
  }
  return error_reply(405, "method not allowed");
}

// Collects up to two events and a close flag while holding mu_, then sends them after releasing
// it, because announce and the auto_events_ check lock mu_ again. Every early return inside the
// block sends nothing.
Reply OrchestratorDouble::handle_rooms(const RecordedRequest& req, const std::vector<std::string>& seg) {
  const std::string& m = req.method;
  json event;
  json extra_event;
  std::string event_room;
  Reply reply;
  bool remove_subscribers = false;
  {
    std::lock_guard lk(mu_);
    if (seg.size() == 2) {
      if (m == "GET") {
        json out = json::array();
        // Listing rooms needs no token and returns summaries, not full room objects.
        for (const auto& r : rooms_) out.push_back(summary_of(r));
        return Reply::json(200, out);
      }
      if (m != "POST") return error_reply(405, "method not allowed");
      auto user = bearer_user(req);
      if (!user) return error_reply(401, "unauthorized");
      auto body = body_object(req);
      if (!body || !is_string(*body, "raid_template_id") || !is_string(*body, "mode_id"))
        return error_reply(400, "invalid room body");
      try {
        // The room body is returned on 201; creation errors such as an unknown template or mode
        // become 404 with the exception text.
        return Reply::json(201, create_room_locked(*user, (*body)["raid_template_id"], (*body)["mode_id"]));
      } catch (const std::invalid_argument& e) {
        return error_reply(404, e.what());
      }
    }
    // Matched before the room lookup so that "boot-eta" is never treated as a room id.
    if (seg.size() == 3 && seg[2] == "boot-eta") {
      if (m != "GET") return error_reply(405, "method not allowed");
      return Reply::json(200, boot_eta_);
    }
    json* room = find_room(seg[2]);
    // Shape and action checks come before authentication, which comes before the room-existence
    // check. An unauthenticated action on an unknown room therefore gets 401, not 404.
    if (seg.size() > 4) return error_reply(404, "not found");
    const std::string action = seg.size() == 4 ? seg[3] : "";
    if (!action.empty() && action != "join" && action != "ready" && action != "start" && action != "events")
      return error_reply(404, "not found");
    // For example, GET /v1/rooms/{id} needs no token, DELETE on it does, and every action except
    // "events" needs one.
    const bool needs_auth = action.empty() ? m == "DELETE" : action != "events";
    if (needs_auth && !bearer_user(req)) return error_reply(401, "unauthorized");
    if (!room) return error_reply(404, "room not found");
    // The id is copied out now because the DELETE branch may erase the room, invalidating the room
    // pointer before the events are sent.
    event_room = (*room)["id"];

    if (action.empty()) {
      if (m == "GET") return Reply::json(200, *room);
      if (m != "DELETE") return error_reply(405, "method not allowed");
      auto user = bearer_user(req);
      if (!user) return error_reply(401, "unauthorized");
      const json pid = players_.at(*user).profile["player_id"];
      auto& players = (*room)["players"];
      auto before = players.size();
      for (auto it = players.begin(); it != players.end();) {
        // Removes every seat held by this player. The player_left event is sent only if at least
        // one seat was actually removed.
        if ((*it)["player_id"] == pid) it = players.erase(it);
        else ++it;
      }
      if (players.size() != before) event = json{{"t", "player_left"}, {"player_id", pid}};
      // The last player leaving deletes the room, and its websocket subscribers are closed once
      // the lock is released.
      if (players.empty()) {
        rooms_.erase(std::remove_if(rooms_.begin(), rooms_.end(), [&](const json& r) { return r["id"] == event_room; }),
                     rooms_.end());
        remove_subscribers = true;
      }
      reply = Reply::empty(204);
    } else if (action == "events") {
      // A websocket upgrade for an existing room never reaches this point.
      return error_reply(400, "websocket upgrade required");
    } else {
      if (m != "POST") return error_reply(405, "method not allowed");
      auto user = bearer_user(req);
      if (!user) return error_reply(401, "unauthorized");
      const Player& player = players_.at(*user);
      const json pid = player.profile["player_id"];
      auto& players = (*room)["players"];
      auto slot = std::find_if(players.begin(), players.end(), [&](const json& s) { return s["player_id"] == pid; });
      const std::string state = (*room)["state"];
      // Joining and starting are allowed only in these two states, and any other state counts as
      // already started.
      const bool open = state == "waiting_for_players" || state == "ready_check";
      if (action == "join") {
        // A player already seated gets 200 with the room and no event, even if the room has since
        // started or filled.
        if (slot == players.end()) {
          if (!open) return error_reply(409, "room already started");
          // For example, a 10-player mode with 10 seats taken refuses an eleventh joiner with 409.
          if (players.size() >= (*room)["size"].get<std::size_t>()) return error_reply(409, "room full");
          players.push_back(make_slot(player));
          event = json{{"t", "player_joined"},
                       {"player_id", pid},
                       {"username", player.profile["username"]},
                       {"display_name", player.profile["display_name"]}};
        }
        reply = Reply::json(200, *room);
      } else if (action == "ready") {
        if (slot == players.end()) return error_reply(403, "not in this room");
        auto body = body_object(req);
        // preset_id must be present, either null or a string, even when the request will turn
        // ready off.
        if (!body || !body->contains("preset_id") ||
            !((*body)["preset_id"].is_null() || (*body)["preset_id"].is_string()))
          return error_reply(400, "invalid ready body");
        json preset_id = (*body)["preset_id"];
        const json* preset = nullptr;
        if (preset_id.is_string()) {
          for (const auto& p : presets_[*user])
            if (p["id"] == lower(preset_id.get<std::string>())) preset = &p;
          if (!preset) return error_reply(404, "preset not found");
        }
        json& s = *slot;
        // Each call flips readiness, so two identical ready requests leave the seat not ready.
        const bool ready = !s["ready"].get<bool>();
        s["ready"] = ready;
        // preset_id is recorded only when turning ready with a preset; turning ready off clears it
        // but leaves the loadout as it was.
        s["preset_id"] = ready && preset ? (*preset)["id"] : json();
        if (ready && preset) {
          auto& lo = s["loadout"];
          lo["character_name"] = (*preset)["name"];
          lo["race"] = (*preset)["race"];
          lo["class"] = (*preset)["class"];
          lo["level"] = (*preset)["level"];
          lo["equipment"] = (*preset)["gear"];
          lo["talents"] = (*preset)["talents"];
          lo["glyphs"] = (*preset)["glyphs"];
          lo["consumables"] = (*preset)["consumables"];
          // A preset also yields a player_gear event carrying the class and the number of gear
          // entries. It is sent after player_ready.
          extra_event = json{{"t", "player_gear"},
                             {"player_id", pid},
                             {"class", (*preset)["class"]},
                             {"gear_count", (*preset)["gear"].size()}};
        }
        event = json{{"t", "player_ready"}, {"player_id", pid}, {"ready", ready}, {"preset_id", s["preset_id"]}};
        reply = Reply::json(200, *room);
      } else {  // start
        // Only the player recorded as creator_id may start the room, and the check runs before the
        // state check.
        if ((*room)["creator_id"] != pid) return error_reply(403, "only the creator can start the room");
        if (!open) return error_reply(409, "room already started");
        (*room)["state"] = "starting";
        (*room)["started_at"] = now_seconds();
        event = json{{"t", "room_state_changed"}, {"state", "starting"}};
        reply = Reply::json(200, *room);
      }
    }
  }
  // The events are sent in a fixed order: the main event first, then the optional gear event.
  if (!event.is_null()) announce(event_room, event);
  if (!extra_event.is_null()) announce(event_room, extra_event);
  if (remove_subscribers) {
    bool on;
    {
      std::lock_guard lk(mu_);
      on = auto_events_;
    }
    // Close code 1000 is a normal websocket closure, sent only when auto events are on, mirroring
    // remove_room.
    if (on) post_ws_close(events_path(event_room), 1000);
  }
  return reply;
}

Reply OrchestratorDouble::handle_catalog(const RecordedRequest& req, const std::vector<std::string>& seg) {
  const std::string& kind = seg.size() >= 2 ? seg[1] : std::string();
  // An unknown kind gives 404 before the method check, so a POST to an unknown kind also gets 404.
  static const std::set<std::string> kKinds = {"items", "gems", "enchants", "consumables", "talents", "glyphs"};
  if (!kKinds.count(kind)) return error_reply(404, "not found");
  if (req.method != "GET") return error_reply(405, "method not allowed");
  std::lock_guard lk(mu_);

  // Talents and glyphs are looked up by the expansion given as the third path segment, for example
  // /v1/talents/tbc, and an expansion never set gives 404.
  if (kind == "talents" || kind == "glyphs") {
    if (seg.size() != 3) return error_reply(404, "not found");
    const auto& table = kind == "talents" ? talents_ : glyphs_;
    auto it = table.find(seg[2]);
    if (it == table.end()) return error_reply(404, "unknown expansion");
    return Reply::json(200, it->second);
  }
  if (kind == "consumables") {
    // Consumables also take the expansion as a path segment, not as a query parameter, and
    // untagged entries are always included.
    if (seg.size() != 3) return error_reply(404, "not found");
    json out = json::array();
    for (const auto& c : consumables_)
      if (expansion_matches(c, seg[2])) out.push_back(c);
    return Reply::json(200, out);
  }
  if (seg.size() != 2) return error_reply(404, "not found");
  const auto expansion = query(req, "expansion");
  json out = json::array();

  if (kind == "items") {
    std::optional<std::uint64_t> cls, inv;
    std::optional<std::set<std::uint64_t>> entries;
    if (auto v = query(req, "class")) {
      cls = parse_uint(*v);
      // Class and inventory_type must parse as whole numbers from 0 to 255, otherwise the request
      // gets 400.
      if (!cls || *cls > 255) return error_reply(400, "invalid class");
    }
    if (auto v = query(req, "inventory_type")) {
      inv = parse_uint(*v);
      if (!inv || *inv > 255) return error_reply(400, "invalid inventory_type");
    }
    if (auto v = query(req, "entries")) {
      entries.emplace();
      std::string_view rest = *v;
      while (true) {
        auto comma = rest.find(',');
        // Every comma-separated piece must be a number, so "1,,2", a trailing comma or an empty
        // value all give 400.
        auto n = parse_uint(rest.substr(0, comma));
        if (!n) return error_reply(400, "invalid entries");
        entries->insert(*n);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    for (const auto& item : items_) {
      if (!expansion_matches(item, expansion)) continue;
      // Items without inventory_type default to 256, which no accepted filter value can equal, so
      // they are excluded whenever that filter is given.
      if (inv && item.value("inventory_type", std::uint64_t{256}) != *inv) continue;
      // Items without item_entry count as entry 0, and are kept only if 0 was requested.
      if (entries && !entries->count(item.value("item_entry", std::uint64_t{0}))) continue;
      if (cls) {
        // allowed_class is a class bit mask; 0 and all bits set mean "any class".
        const std::uint64_t mask = item.value("allowed_class", std::uint64_t{0});
        const bool any = mask == 0 || mask == 0xFFFFFFFFu;
        // Class n tests bit n-1. For example, with mask 5 (bits 0 and 2), classes 1 and 3 pass,
        // while class 2, class 0 and classes above 32 are skipped.
        if (!any && (*cls == 0 || *cls > 32 || !(mask & (std::uint64_t{1} << (*cls - 1))))) continue;
      }
      out.push_back(item);
    }
    return Reply::json(200, out);
  }
  if (kind == "gems") {
    const auto color = query(req, "color");
    for (const auto& g : gems_) {
      if (!expansion_matches(g, expansion)) continue;
      // Gems without a color compare as "", so they are dropped by any non-empty color filter.
      if (color && g.value("color", "") != *color) continue;
      out.push_back(g);
    }
    return Reply::json(200, out);
  }
  // Enchants, the only remaining kind, filter on expansion alone.
  for (const auto& e : enchants_)
    if (expansion_matches(e, expansion)) out.push_back(e);
  return Reply::json(200, out);
}

}  // namespace qelvarn::testing

// A demonstration orchestrator: the test double on 127.0.0.1, seeded with
// players, open rooms of several sizes, raid templates, presets and the
// catalog fixtures, and a background "life" that plays room events (players
// joining and going ready, a started room booting, the raid running) so the
// whole program can be tried without a server of one's own.
//
// Usage: orchestrator_demo
// Prints "listening http://127.0.0.1:PORT" on its first line, then runs until
// its standard input closes or it receives SIGINT/SIGTERM.
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "orchestrator/orchestrator_double.h"
#include "updater/manifest.h"

namespace {

using nlohmann::json;
using qelvarn::testing::OrchestratorDouble;

// Set by the signal handler and at shutdown; read by the main loop and by the detached boot
// threads in DemoWorld::advance_boot.
std::atomic<bool> g_stop{false};

// Only stores to the atomic flag; the main loop notices it within one poll interval of 200 ms.
extern "C" void on_signal(int) { g_stop = true; }

// The demo player's credentials, printed by main at startup; the same username marks the demo
// player's seats in rooms.
constexpr const char* kDemoUser = "demo";
constexpr const char* kDemoPassword = "demo";

// Wall-clock Unix seconds, used for the "ts" field of the pushed raid events.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The manifest of an update server that offers the version already running,
// to the Linux and the Windows program alike.
std::string no_update_manifest() {
  // One entry per target name; if current_target() equals one of the two fixed names, the later
  // assignment just rewrites the same key.
  json platforms = json::object();
  for (const std::string target : {std::string(qelvarn::updater::current_target()), std::string("linux-x86_64"),
                                   std::string("windows-x86_64")})
    platforms[target] = {{"url", "http://127.0.0.1/no-updates/none"}, {"signature", "none"}};
  // The build's own version macro, so a version check against this manifest finds nothing newer.
  return json{{"version", QELVARN_VERSION}, {"platforms", platforms}}.dump();
}

// Parsed on each call. The template ids and mode ids here must match those that make_room and
// open_room_with_free_bots ask for.
json templates() {
  return json::parse(R"([
    {"id":"naxxramas","name":"Naxxramas","expansion":"wotlk","release_order":1,"art_url":"/static/raids/naxxramas.jpg",
     "min_players":1,"tier":7,"boss_count":15,
     "modes":[{"id":"10n","size":10,"label":"10 joueurs","base_points":100,"multiplier":1.0},
              {"id":"25n","size":25,"label":"25 joueurs","base_points":250,"multiplier":1.5}]},
    {"id":"ulduar","name":"Ulduar","expansion":"wotlk","release_order":2,"art_url":"/static/raids/ulduar.jpg",
     "min_players":1,"tier":8,"boss_count":14,
     "modes":[{"id":"10n","size":10,"label":"10 joueurs","base_points":120,"multiplier":1.0},
              {"id":"25n","size":25,"label":"25 joueurs","base_points":300,"multiplier":1.5}]},
    {"id":"icecrown","name":"La Citadelle de la Couronne de glace","expansion":"wotlk","release_order":4,
     "art_url":"/static/raids/icecrown.jpg","min_players":1,"tier":10,"boss_count":12,
     "modes":[{"id":"10n","size":10,"label":"10 joueurs","base_points":160,"multiplier":1.0},
              {"id":"25h","size":25,"label":"25 joueurs héroïque","base_points":420,"multiplier":2.25}]},
    {"id":"karazhan","name":"Karazhan","expansion":"tbc","release_order":1,"art_url":"/static/raids/karazhan.jpg",
     "min_players":1,"tier":4,"boss_count":11,
     "modes":[{"id":"10n","size":10,"label":"10 joueurs","base_points":80,"multiplier":1.0}]},
    {"id":"black-temple","name":"Temple noir","expansion":"tbc","release_order":4,
     "art_url":"/static/raids/black-temple.jpg","min_players":1,"tier":6,"boss_count":9,
     "modes":[{"id":"25n","size":25,"label":"25 joueurs","base_points":260,"multiplier":1.0}]},
    {"id":"molten-core","name":"Cœur du Magma","expansion":"vanilla","release_order":1,
     "art_url":"/static/raids/molten-core.jpg","min_players":1,"tier":1,"boss_count":10,
     "modes":[{"id":"40n","size":40,"label":"40 joueurs","base_points":200,"multiplier":1.0}]},
    {"id":"blackwing-lair","name":"Repaire de l'Aile noire","expansion":"vanilla","release_order":2,
     "art_url":"/static/raids/blackwing-lair.jpg","min_players":1,"tier":2,"boss_count":8,
     "modes":[{"id":"40n","size":40,"label":"40 joueurs","base_points":240,"multiplier":1.0}]}
  ])");
}

// name must outlive the Bot; the syllable bots point into a static vector kept by make_bots. cls
// and race are passed on unchanged as the loadout's class and race.
struct Bot {
  const char* name;
  int cls;
  int race;
};

// Class and race identifiers as the game numbers them.
const std::vector<Bot> kNamedBots = {
    {"Thrandil", 1, 1},   {"Morwenna", 5, 4},   {"Grukash", 7, 2},     {"Elyssia", 8, 10},
    {"Brannok", 2, 3},    {"Vexara", 9, 5},     {"Kaelthar", 11, 4},   {"Zul'jin", 3, 8},
    {"Sombrelune", 4, 5}, {"Ardent", 6, 1},     {"Ilyana", 5, 11},     {"Torvald", 1, 3},
    {"Nyssa", 4, 4},      {"Bolgar", 7, 6},     {"Fizzlecog", 8, 7},   {"Malgrim", 9, 2},
    {"Seraphine", 2, 11}, {"Rokhan", 3, 6},     {"Lunara", 11, 4},     {"Drakmor", 6, 5},
    {"Aeloria", 8, 4},    {"Krag", 1, 2},       {"Isolde", 5, 1},      {"Tanak", 7, 8},
    {"Velindra", 9, 10},  {"Gorim", 2, 3},      {"Shadra", 4, 10},     {"Oakenheart", 11, 6},
    {"Hakkari", 3, 8},    {"Caelum", 6, 11},    {"Mirelle", 8, 1},     {"Bruk", 1, 6},
    {"Celestine", 5, 10}, {"Thornak", 7, 2},    {"Pyrelle", 9, 7},     {"Aldwin", 2, 1},
    {"Kestrel", 3, 4},    {"Vorn", 4, 5},       {"Sylvaine", 11, 4},   {"Mordek", 6, 3},
    {"Quelara", 8, 11},   {"Grimtusk", 1, 8},   {"Eowen", 5, 3},       {"Zalthar", 9, 5},
    {"Brightmane", 2, 6}, {"Nerissa", 7, 11},   {"Ravencrest", 3, 1},  {"Skarn", 4, 2},
};

// The named bots, then more made of syllables, enough to fill a 40-player
// raid next to the other rooms.
std::vector<Bot> make_bots() {
  // 10 first parts by 8 second parts make 80 extra names, on top of the 48 named bots, 128 bots in
  // all.
  static const char* kFirst[] = {"Al", "Bel", "Cor", "Dra", "Eld", "Fen", "Gal", "Hal", "Ith", "Jor"};
  static const char* kSecond[] = {"adan", "emir", "orin", "ulth", "aris", "oran", "evyn", "ark"};
  // Static so that the c_str pointers held by the returned bots stay valid for the whole run.
  static std::vector<std::string> names;  // owns the texts the bots point to
  std::vector<Bot> bots = kNamedBots;
  // Reserved up front for all 80 names, so no push_back reallocates and moves the strings; a move
  // would leave earlier c_str pointers (short strings live inside the string object) dangling.
  names.reserve(std::size(kFirst) * std::size(kSecond));
  int n = 0;
  for (const char* a : kFirst)
    for (const char* b : kSecond) {
      names.push_back(std::string(a) + b);
      // Class and race are borrowed from the named bots at two different strides. Example: n = 1
      // builds "Alemir" with the class of entry 1 (Morwenna, 5) and the race of entry 7 (Zul'jin,
      // 8).
      bots.push_back(Bot{names.back().c_str(), kNamedBots[n % kNamedBots.size()].cls,
                         kNamedBots[(n * 7) % kNamedBots.size()].race});
      ++n;
    }
  return bots;
}

// Built during static initialization; kNamedBots is defined earlier in this translation unit, so
// it is already filled in when make_bots reads it.
const std::vector<Bot> kBots = make_bots();

// Drives the double only through its public calls: seed fills it once, then main calls tick every
// 2.5 seconds. The per-room counters below are keyed by room id.
class DemoWorld {
 public:
  explicit DemoWorld(OrchestratorDouble& server) : server_(server) {}

  void seed() {
    server_.set_raid_templates(templates());
    // Canned boot-time statistics that the double reports to clients.
    server_.set_boot_eta(json{{"median_sec", 45}, {"sample_count", 12}});
    server_.add_player(kDemoUser, kDemoPassword, "Aldric");
    // Every bot gets a username taken from its name by username_of; the rooms made below and the
    // later ticks look bots up by that same derived name.
    for (const auto& b : kBots) server_.add_player(username_of(b), "bot-password", b.name);
    server_.seed_catalog_fixtures();
    seed_presets();
    // The update endpoint `scripts/run --demo` gives the program: a server
    // whose newest version is the program's own, so the check finds nothing.
    server_.serve_bytes("/no-updates", no_update_manifest(), {.content_type = "application/json"});

    // Open rooms of several sizes, at several fill levels.
    std::size_t next = 0;
    // Leaders and members are taken from kBots in order through next: this room takes bots 0 to
    // 32, leaving next at 33. The five rooms seat 69 bots, leaving 59 free for the ticks.
    make_room("molten-core", "40n", 33, next);
    make_room("naxxramas", "10n", 6, next);
    make_room("icecrown", "25h", 18, next);
    make_room("karazhan", "10n", 9, next);
    make_room("ulduar", "10n", 3, next);
  }

  // One step of life, every couple of seconds.
  void tick() {
    // Counts ticks so that the room-opening step below runs only on every fourth one.
    ++ticks_;
    std::size_t open = 0;
    for (const auto& room : server_.rooms()) {
      const std::string state = room["state"];
      // Counts rooms still accepting players, for the refill rule below.
      if (state == "waiting_for_players" || state == "ready_check") ++open;
      // Finished raids of others leave the list after a while.
      if ((state == "ended" || state == "failed") && !has_member(room, kDemoUser) && ++ended_ticks_[room["id"]] > 6) {
        ended_ticks_.erase(room["id"]);
        server_.remove_room(room["id"]);
      }
    }
    // The lobby never runs dry: a new room opens when few are left.
    if (open < 4 && ticks_ % 4 == 0) open_room_with_free_bots();
    // Fetches the room list again, so rooms removed or opened above are taken into account.
    for (const auto& room : server_.rooms()) {
      const std::string id = room["id"];
      const std::string state = room["state"];
      const bool demo_inside = has_member(room, kDemoUser);
      if (state == "starting") {
        advance_boot(id);
      } else if (state == "active") {
        play_raid(id, room);
      } else if (state == "waiting_for_players" || state == "ready_check") {
        animate_waiting_room(id, room, demo_inside);
      }
    }
  }

 private:
  // Keeps ASCII letters and digits, lower-cased. Example: "Zul'jin" becomes "zuljin".
  static std::string username_of(const Bot& b) {
    std::string u;
    for (char c : std::string(b.name))
      if (std::isalnum(static_cast<unsigned char>(c))) u.push_back(static_cast<char>(std::tolower(c)));
    return u;
  }

  // Linear scan over the room's seats; a room with no players yields false.
  static bool has_member(const json& room, const std::string& username) {
    for (const auto& slot : room["players"])
      if (slot["username"] == username) return true;
    return false;
  }

  // A few presets of the demo player, dressed from the catalog fixtures, so
  // the ready controls have choices and every tab of the editor has content.
  void seed_presets() {
    // The three presets belong to the demo player, are added in this order, and their item,
    // enchant and gem entries are taken as given.
    const json presets = json::parse(R"json([
      {"name":"Aldric — Protection","expansion":"wotlk","class":1,"race":1,"level":80,
       "gear":[
         {"slot":0,"item_entry":51227,"perm_enchant":3817,"gems":[41398,40111]},
         {"slot":1,"item_entry":50728,"perm_enchant":null,"gems":[40119]},
         {"slot":2,"item_entry":51229,"perm_enchant":3808,"gems":[40125]},
         {"slot":14,"item_entry":50677,"perm_enchant":1099,"gems":[40119]},
         {"slot":4,"item_entry":51225,"perm_enchant":3832,"gems":[40111,40125]},
         {"slot":8,"item_entry":50659,"perm_enchant":3845,"gems":[40119]},
         {"slot":9,"item_entry":51226,"perm_enchant":1603,"gems":[40111]},
         {"slot":5,"item_entry":50620,"perm_enchant":null,"gems":[40111,40125]},
         {"slot":6,"item_entry":51228,"perm_enchant":3823,"gems":[40111,40119]},
         {"slot":7,"item_entry":50639,"perm_enchant":3826,"gems":[40125]},
         {"slot":10,"item_entry":50604,"perm_enchant":null,"gems":[40111]},
         {"slot":11,"item_entry":54576,"perm_enchant":null,"gems":[40111]},
         {"slot":12,"item_entry":50363,"perm_enchant":null,"gems":[]},
         {"slot":13,"item_entry":54590,"perm_enchant":null,"gems":[]},
         {"slot":15,"item_entry":50737,"perm_enchant":3789,"gems":[40111]},
         {"slot":16,"item_entry":50729,"perm_enchant":3849,"gems":[40125]},
         {"slot":17,"item_entry":51940,"perm_enchant":null,"gems":[40111]}],
       "talents":"2110000000000000000000000000000000000000000000000000000000253351225223212521332113321",
       "glyphs":{"majors":[492,501,498],"minors":[851,853,857]},
       "consumables":[{"item_entry":46379,"count":10},{"item_entry":40093,"count":20},
                      {"item_entry":43015,"count":20},{"item_entry":34722,"count":20}]},
      {"name":"Aldric — Armes","expansion":"wotlk","class":1,"race":1,"level":80,
       "gear":[
         {"slot":0,"item_entry":51227,"perm_enchant":3817,"gems":[41285,40111]},
         {"slot":1,"item_entry":50633,"perm_enchant":null,"gems":[]},
         {"slot":2,"item_entry":51229,"perm_enchant":3808,"gems":[40142]},
         {"slot":14,"item_entry":47545,"perm_enchant":3831,"gems":[]},
         {"slot":4,"item_entry":51225,"perm_enchant":3832,"gems":[40111,40142]},
         {"slot":8,"item_entry":50659,"perm_enchant":3845,"gems":[40111]},
         {"slot":9,"item_entry":51226,"perm_enchant":1603,"gems":[40111]},
         {"slot":5,"item_entry":50620,"perm_enchant":null,"gems":[40111,40142]},
         {"slot":6,"item_entry":51228,"perm_enchant":3823,"gems":[40111,40129]},
         {"slot":7,"item_entry":50639,"perm_enchant":1597,"gems":[40142]},
         {"slot":10,"item_entry":50693,"perm_enchant":3839,"gems":[]},
         {"slot":11,"item_entry":54576,"perm_enchant":3839,"gems":[40111]},
         {"slot":12,"item_entry":50363,"perm_enchant":null,"gems":[]},
         {"slot":13,"item_entry":47303,"perm_enchant":null,"gems":[]},
         {"slot":15,"item_entry":49623,"perm_enchant":3827,"gems":[40111,40111,40142]},
         {"slot":17,"item_entry":51940,"perm_enchant":null,"gems":[40111]}],
       "talents":"3522332132320000000000000000000325553101505310000100000000000000000000000000000000000",
       "glyphs":{"majors":[489,490,491],"minors":[853,851,857]},
       "consumables":[{"item_entry":46377,"count":10},{"item_entry":40211,"count":20},
                      {"item_entry":43000,"count":20},{"item_entry":43466,"count":5}]},
      {"name":"Aldric (Karazhan)","expansion":"tbc","class":1,"race":3,"level":70,
       "gear":[
         {"slot":0,"item_entry":30972,"perm_enchant":null,"gems":[32409,24027]},
         {"slot":12,"item_entry":28830,"perm_enchant":null,"gems":[]},
         {"slot":15,"item_entry":32837,"perm_enchant":2673,"gems":[24048,24033]}],
       "talents":"000000000000000000000000000003255531344243122021222111000000000000000000000000",
       "glyphs":null,
       "consumables":[{"item_entry":22854,"count":5},{"item_entry":22829,"count":10},
                      {"item_entry":27658,"count":20}]}
    ])json");
    for (const json& p : presets) server_.add_preset(kDemoUser, p);
  }

  // Gives each newly seated bot its class, race and item level, and marks
  // some of them ready.
  void dress(const std::string& room_id, double ready_share) {
    // The room may have been removed meanwhile; then there is nothing to dress.
    auto room = server_.room(room_id);
    if (!room) return;
    // Works on a copy of the whole players array and writes it back in one patch at the end.
    json players = (*room)["players"];
    for (auto& slot : players) {
      // A seat already carrying an ilvl is skipped, so re-dressing after each join never re-rolls
      // earlier players.
      if (!slot["ilvl"].is_null()) continue;  // dressed already
      const std::string display = slot["display_name"];
      for (const auto& b : kBots) {
        // Matches the bot by display name; the demo player's seat ("Aldric") matches no bot and is
        // left untouched.
        if (display != b.name) continue;
        slot["loadout"]["class"] = b.cls;
        slot["loadout"]["race"] = b.race;
        // Item level drawn from 180 to 269 inclusive.
        slot["ilvl"] = 180 + static_cast<int>(rng_() % 90);
        // Each new bot is ready with probability ready_share: 0.6 in seeded rooms, 0.3 in opened
        // ones, 0.0 for bots joining later.
        slot["ready"] = std::uniform_real_distribution<double>(0, 1)(rng_) < ready_share;
      }
    }
    server_.patch_room(room_id, json{{"players", players}});
  }

  void make_room(const std::string& tpl, const std::string& mode, std::size_t members, std::size_t& next) {
    // The leader also comes from the shared counter, so rooms never share a leader while bots
    // last.
    const Bot& leader = kBots[next++ % kBots.size()];
    json room = server_.create_room(username_of(leader), tpl, mode);
    const std::string id = room["id"];
    // Joins members - 1 more bots, stopping early if kBots runs out; the leader makes the count up
    // to members.
    for (std::size_t i = 1; i < members && next < kBots.size(); ++i) server_.join_room(id, username_of(kBots[next++]));
    dress(id, 0.6);
  }

  // At most one change per call: a bot joins, the room starts, or one bot goes ready.
  void animate_waiting_room(const std::string& id, const json& room, bool demo_inside) {
    const std::size_t count = room["players"].size();
    const std::size_t size = room["size"];
    // A bot that is not seated anywhere joins now and then.
    if (count < size && rng_() % (demo_inside ? 2 : 5) == 0) {
      for (const auto& b : kBots) {
        // The first bot not seated in any room is the one that joins.
        if (seated_anywhere(username_of(b))) continue;
        try {
          server_.join_room(id, username_of(b));
          dress(id, 0.0);
        } catch (const std::exception&) {
        }
        // Returns after the first free bot's attempt whether the join worked or threw, for example
        // on a room that filled meanwhile; if no bot is free, control falls through to the checks
        // below.
        return;
      }
    }
    // A full room whose players are all ready is started by its creator (a
    // bot; the demo player starts its own rooms itself).
    if (count == size && all_ready(room) && !created_by(room, kDemoUser)) {
      server_.set_room_state(id, "starting");
      return;
    }
    // A bot not yet ready gets ready, and announces its gear first.
    if (!demo_inside && rng_() % 3 != 0) return;
    json players = room["players"];
    for (auto& slot : players) {
      // The demo player's ready state is never set here, and bots already ready are passed over.
      if (slot["username"] == kDemoUser || slot["ready"] == true) continue;
      slot["ready"] = true;
      // The room state is patched before the events are pushed, so a client reacting to the push
      // already reads the new state.
      server_.patch_room(id, json{{"players", players}});
      server_.push(id, json{{"t", "player_gear"},
                            {"player_id", slot["player_id"]},
                            {"class", slot["loadout"]["class"]},
                            {"gear_count", 17}});
      server_.push(id, json{{"t", "player_ready"}, {"player_id", slot["player_id"]}, {"ready", true},
                            {"preset_id", nullptr}});
      return;
    }
  }

  void open_room_with_free_bots() {
    // The pairs must name templates and modes present in templates().
    static const std::vector<std::pair<const char*, const char*>> kChoices = {
        {"naxxramas", "25n"}, {"ulduar", "25n"}, {"black-temple", "25n"}, {"blackwing-lair", "40n"},
        {"icecrown", "10n"}, {"karazhan", "10n"}};
    std::vector<std::string> free;
    for (const auto& b : kBots)
      if (!seated_anywhere(username_of(b))) free.push_back(username_of(b));
    // At least two free bots are needed: one to create the room and at least one in reserve.
    if (free.size() < 2) return;
    const auto& [tpl, mode] = kChoices[rng_() % kChoices.size()];
    json room = server_.create_room(free[0], tpl, mode);
    const std::string id = room["id"];
    // Beside the creator, at most three free bots join, fewer when fewer are free.
    for (std::size_t i = 1; i < 1 + rng_() % 4 && i < free.size(); ++i) server_.join_room(id, free[i]);
    dress(id, 0.3);
  }

  // True when every seat is ready, including the demo player's; a room with no players counts as
  // all ready.
  static bool all_ready(const json& room) {
    for (const auto& slot : room["players"])
      if (slot["ready"] != true) return false;
    return true;
  }

  // Compares the user's seat player_id with the room's creator_id; false when the user has no seat
  // in the room.
  bool created_by(const json& room, const std::string& username) const {
    for (const auto& slot : room["players"])
      if (slot["username"] == username) return slot["player_id"] == room["creator_id"];
    return false;
  }

  // Scans every room on each call, so callers that loop over kBots rescan the lobby once per bot.
  bool seated_anywhere(const std::string& username) const {
    for (const auto& room : server_.rooms())
      if (has_member(room, username)) return true;
    return false;
  }

  void advance_boot(const std::string& id) {
    // A room stays "starting" for four ticks, about 10 s, before it turns "ready".
    if (++boot_ticks_[id] < 4) return;
    boot_ticks_.erase(id);
    server_.set_room_state(id, "ready");
    // The game starts on "ready"; the raid begins a little later.
    std::thread([this, id] {
      for (int i = 0; i < 20 && !g_stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!g_stop) server_.set_room_state(id, "active");
    }).detach();
  }

  void play_raid(const std::string& id, const json& room) {
    // Creates the counter at 0 on a room's first active tick.
    int& step = raid_steps_[id];
    ++step;
    const auto& players = room["players"];
    const json& someone = players[rng_() % players.size()];
    // A pseudo GUID of 1000 plus a random seat index, e.g. 1003 for the fourth seat.
    const std::uint32_t guid = 1000 + static_cast<std::uint32_t>(rng_() % players.size());
    (void)someone;
    // Steps cycle death, loot, nothing: steps 1, 4, 7, 10 push a unit death and steps 2, 5, 8, 11
    // push loot.
    if (step % 3 == 1) {
      server_.push(id, json{{"t", "unit_death"}, {"ts", now_seconds()}, {"player_guid", guid},
                            {"target_entry", 15956 + step}, {"dmg", 50000 + rng_() % 150000}});
    } else if (step % 3 == 2) {
      server_.push(id, json{{"t", "loot"}, {"ts", now_seconds()}, {"player_guid", guid},
                            {"item", 39700 + rng_() % 200}, {"count", 1}});
    }
    // Twelve ticks, about 30 s, end the raid as a success; the demo player, if seated, earns 80
    // points first.
    if (step >= 12) {
      raid_steps_.erase(id);
      if (has_member(room, kDemoUser)) award_demo_player(80);
      server_.push(id, json{{"t", "raid_end"}, {"ts", now_seconds()}, {"success", true}, {"duration_sec", 1840}});
      server_.set_room_state(id, "ended");
    }
  }

  // Reads the demo player's totals, adds delta to both balance and total earned, and derives the
  // level from the total.
  void award_demo_player(int delta) {
    auto p = server_.player(kDemoUser);
    if (!p) return;
    const std::int64_t balance = (*p)["points_balance"].get<std::int64_t>() + delta;
    const std::int64_t total = (*p)["total_points_earned"].get<std::int64_t>() + delta;
    // One level per 100 total points, from level 1. Example: a total of 150 plus 80 gives 230, so
    // level 3.
    const std::uint32_t level = static_cast<std::uint32_t>(1 + total / 100);
    server_.patch_player(kDemoUser, json{{"points_balance", balance}, {"total_points_earned", total}, {"level", level}});
    // The award is announced in every room the demo player sits in, not only the finished one.
    for (const auto& room : server_.rooms()) {
      if (!has_member(room, kDemoUser)) continue;
      server_.push(room["id"].get<std::string>(),
                   json{{"t", "points_awarded"}, {"ts", now_seconds()}, {"delta", delta}, {"new_balance", balance},
                        {"new_level", level}});
    }
  }

  // Held by reference, so the double must outlive the DemoWorld, as it does in main.
  OrchestratorDouble& server_;
  // Fixed seed: the same sequence of draws on every run.
  std::mt19937 rng_{20261216};
  std::uint64_t ticks_ = 0;
  // Ticks each room has spent in "starting"; erased when the room turns ready.
  std::map<std::string, int> boot_ticks_;
  // Raid step of each active room; erased when the raid ends.
  std::map<std::string, int> raid_steps_;
  // Ticks each finished room has been seen; erased with the room.
  std::map<std::string, int> ended_ticks_;
};

}  // namespace

int main(int argc, char** argv) {
  // The program takes no arguments; any argument prints the usage and exits with status 2.
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s\n", argv[0]);
    return 2;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // Ignored so that writing to a socket whose peer has gone returns an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  OrchestratorDouble server;
  DemoWorld world(server);
  world.seed();
  // The first line of output carries the port the double bound; flushed at once so a parent
  // reading through a pipe sees it.
  std::printf("listening http://127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
  std::printf("sign in as \"%s\" with the password \"%s\"\n", kDemoUser, kDemoPassword);
  std::fflush(stdout);

  // Runs until stopped or until whoever started it goes away (its end of our
  // standard input closes).
  auto last = std::chrono::steady_clock::now();
  while (!g_stop) {
    // The 200 ms poll timeout also bounds how long a signal takes to be noticed.
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    if (::poll(&pfd, 1, 200) > 0) {
      char buf[256];
      // Any input is read and discarded; end of input (0) or a read error ends the run.
      if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    }
    // Ticks are spaced by at least 2.5 s of steady-clock time, checked after each poll.
    if (std::chrono::steady_clock::now() - last >= std::chrono::milliseconds(2500)) {
      last = std::chrono::steady_clock::now();
      try {
        // A failing tick is reported on stderr and the loop goes on, so one bad event does not end
        // the demo.
        world.tick();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "demo: %s\n", e.what());
      }
    }
  }
  // Set even when the loop ended on input, so detached boot threads skip their state change.
  g_stop = true;
  server.stop();
  return 0;
}

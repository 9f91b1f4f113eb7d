// get_items with a reply of 5,000 catalog items (about 1.5 MB) from the
// orchestrator test double. Ours: the signed-in headless program, timed from
// writing the command line to reading its answer line. Reference: the `curl`
// command line fetching the same reply with the same bearer header, its
// output parsed with nlohmann::json. Rounds alternate; the best and the
// median of each side are compared.
//
// Usage: presets_bench [items] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "headless_program.h"

using namespace qelvarn;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Plausible catalog items: names, qualities, levels, slots and sockets.
json make_items(std::size_t n) {
  // 18 words; each name joins four of them picked at random.
  static const char* kWords[] = {"Sanctified", "Ymirjar", "Lord's", "Frostforged", "Bloodsoaked", "Saronite",
                                 "Valorous", "Dreadnaught", "Icebound", "Titanium", "Runed", "Spiked",
                                 "Helmet", "Shoulderplates", "Battleplate", "Gauntlets", "Legplates", "Greatsword"};
  static const char* kColours[] = {"red", "yellow", "blue", "meta", "prismatic"};
  static const char* kExp[] = {"vanilla", "tbc", "wotlk"};
  // Fixed seed, so the same n gives the same reply in every run.
  std::mt19937 rng(7);
  json items = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    std::string name;
    for (int w = 0; w < 4; ++w) name += std::string(w ? " " : "") + kWords[rng() % 18];
    json sockets = json::array();
    // 0 to 3 sockets; socket_count matches the length of socket_colors.
    const unsigned count = rng() % 4;
    for (unsigned s = 0; s < count; ++s) sockets.push_back(kColours[rng() % 5]);
    items.push_back({{"item_entry", 40000 + i},
                     {"expansion", kExp[rng() % 3]},
                     {"name", name},
                     {"quality", 2 + rng() % 4},
                     {"item_level", 150 + rng() % 135},
                     {"inventory_type", 1 + rng() % 26},
                     {"subclass", rng() % 16},
                     {"allowed_class", 4294967295u},
                     {"socket_count", count},
                     {"socket_colors", sockets},
                     {"icon_slug", "inv_helmet_" + std::to_string(rng() % 200)},
                     {"description", "Equip: Increases attack power by " + std::to_string(rng() % 200) + "."},
                     {"required_level", 80}});
  }
  return items;
}

// Sorts a copy. For an even count it returns the upper of the two middle values, so 14 values give
// element 7.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // The defaults are 5,000 items and 15 timed rounds.
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;

  testing::SignedInProgram p;
  if (!p.signed_in) {
    std::fprintf(stderr, "the headless program did not sign in\n");
    return 1;
  }
  const std::string body = make_items(n).dump();
  // Every GET of /v1/items answers with the same JSON text.
  p.orch.script("GET", "/v1/items", testing::Reply::text(200, body, "application/json"), testing::kAlways);
  std::printf("get_items: %zu items, reply %.2f MB\n", n, body.size() / 1048576.0);

  // A shell command line for popen, with the bearer token and the URL in single quotes.
  const std::string curl = "curl -s -H 'Authorization: Bearer " + p.token + "' '" + p.orch.base_url() + "/v1/items'";
  std::vector<double> ours, ref;
  std::size_t answer_size = 0;
  // One extra round: the first is the warm-up, and its times are dropped below.
  for (int r = 0; r < rounds + 1; ++r) {
    auto t0 = Clock::now();
    testing::Answer a = p.app.call("get_items");
    const double t_ours = ms_since(t0);
    // a.ok holds the answer text on success; a failure that has no error text is shown as a
    // timeout.
    if (!a.ok) {
      std::fprintf(stderr, "get_items failed: %s\n", a.err.value_or("timed out").c_str());
      return 1;
    }
    answer_size = a.ok->size();

    // The reference time covers starting curl, reading all its output and parsing it.
    t0 = Clock::now();
    FILE* f = popen(curl.c_str(), "r");
    std::string out;
    char buf[65536];
    // Reads 64 KiB at a time until fread returns 0.
    for (std::size_t k; (k = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, k);
    pclose(f);
    json parsed = json::parse(out);
    const double t_ref = ms_since(t0);
    // The parsed array must have n items; this check runs outside the timed span.
    if (parsed.size() != n) {
      std::fprintf(stderr, "curl got %zu items\n", parsed.size());
      return 1;
    }
    if (r == 0) continue;  // warm-up: connections, caches
    ours.push_back(t_ours);
    ref.push_back(t_ref);
  }
  // The best time of each side comes from the timed rounds only.
  const double best_ours = *std::min_element(ours.begin(), ours.end());
  const double best_ref = *std::min_element(ref.begin(), ref.end());
  std::printf("  headless get_items (answer %.2f MB): best %.2f ms, median %.2f ms\n", answer_size / 1048576.0,
              best_ours, median(ours));
  std::printf("  curl + nlohmann::json::parse:        best %.2f ms, median %.2f ms\n", best_ref, median(ref));
  // A ratio above 1 means ours is slower; a best of 60 ms against 50 ms gives 1.200, which is
  // exactly the 1.2 target.
  std::printf("  ratio (target <= 1.2): best %.3f, median %.3f\n", best_ours / best_ref, median(ours) / median(ref));
  return 0;
}

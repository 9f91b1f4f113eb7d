/*
 * Serves seeded tooltip JSON bodies, keyed by expansion, kind and id, through the HttpDouble
 * fallback hook. set_tooltip wraps HTML in a default body and hands it to set_body, which stores
 * it under mu_. handle splits the normalized path into segments and answers 404 for any shape
 * other than expansion/tooltip/item|spell/id, 405 for a method other than GET, and otherwise looks
 * up the body under the same lock.
 */
#include "orchestrator/tooltip_double.h"

#include <vector>

namespace qelvarn::testing {

TooltipDouble::TooltipDouble() {
  // The lambda captures this, so the destructor calls stop() before the members that handle reads
  // are destroyed.
  set_fallback([this](const RecordedRequest& req) { return handle(req); });
}

TooltipDouble::~TooltipDouble() { stop(); }

std::string TooltipDouble::path(const std::string& expansion, const std::string& kind, std::uint32_t id) {
  return "/" + expansion + "/tooltip/" + kind + "/" + std::to_string(id);
}

void TooltipDouble::set_tooltip(const std::string& expansion, const std::string& kind, std::uint32_t id,
                                std::string html) {
  const std::string name = kind + " " + std::to_string(id);
  set_body(expansion, kind, id, nlohmann::json{{"name", name}, {"quality", 4}, {"tooltip", std::move(html)}});
}

void TooltipDouble::set_body(const std::string& expansion, const std::string& kind, std::uint32_t id,
                             nlohmann::json body) {
  std::lock_guard lk(mu_);
  // The id is stored as its decimal text so it compares equal to the path segment; id 42 is kept
  // as "42", and a request for ".../item/042" finds nothing.
  bodies_[Key{expansion, kind, std::to_string(id)}] = std::move(body);
}

Reply TooltipDouble::handle(const RecordedRequest& req) {
  const std::string p = normalize_path(req.path);
  std::vector<std::string> seg;
  // Empty segments are skipped, so "/wotlk/tooltip/item/19019" and "//wotlk/tooltip/item/19019"
  // both give ["wotlk","tooltip","item","19019"].
  for (std::size_t i = 0; i < p.size();) {
    if (p[i] == '/') {
      ++i;
      continue;
    }
    std::size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    seg.push_back(p.substr(i, j - i));
    i = j;
  }
  // The shape is checked before the method, so a POST to an unknown path gets 404 rather than 405.
  if (seg.size() != 4 || seg[1] != "tooltip" || (seg[2] != "item" && seg[2] != "spell"))
    return Reply::json(404, {{"error", "not found"}});
  if (req.method != "GET") return Reply::json(405, {{"error", "method not allowed"}});
  std::lock_guard lk(mu_);
  auto it = bodies_.find(Key{seg[0], seg[2], seg[3]});
  if (it == bodies_.end()) return Reply::json(404, {{"error", "not found"}});
  return Reply::json(200, it->second);
}

}  // namespace qelvarn::testing

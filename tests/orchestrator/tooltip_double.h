#pragma once
// Stand-in for the item and spell tooltip service: answers
// GET /{expansion}/tooltip/{item|spell}/{id} with {"tooltip": "<html>", "name": ...}
// for seeded entries and 404 for the rest. Recording, scripting and the file
// routes of HttpDouble apply as usual (a script can send any malformed body).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "orchestrator/http_double.h"

namespace qelvarn::testing {

class TooltipDouble : public HttpDouble {
 public:
  TooltipDouble();
  ~TooltipDouble() override;

  // kind is "item" or "spell".
  void set_tooltip(const std::string& expansion, const std::string& kind, std::uint32_t id, std::string html);
  // Replaces the whole JSON body served for that entry.
  void set_body(const std::string& expansion, const std::string& kind, std::uint32_t id, nlohmann::json body);
  static std::string path(const std::string& expansion, const std::string& kind, std::uint32_t id);

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  Reply handle(const RecordedRequest& req);
  mutable std::mutex mu_;
  std::map<Key, nlohmann::json> bodies_;
};

}  // namespace qelvarn::testing

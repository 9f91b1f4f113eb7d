#pragma once
// An EventSink that keeps every event it is handed, for assertions.
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/events.h"

namespace qelvarn::testing {

class RecordingSink : public EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), nlohmann::json::parse(payload_json)});
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

}  // namespace qelvarn::testing

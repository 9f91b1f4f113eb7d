#pragma once
// EventSink: how the core pushes named events ("room:event",
// "client:download_progress", ...) to the UI. The shell realises it; any
// thread may call emit().
#include <string>
#include <string_view>

namespace qelvarn {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is the event's payload as compact JSON text.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace qelvarn

#pragma once
// EventSink: how the core pushes named events ("room:event",
// "client:download_progress", ...) to the UI. The shell realises it; any
// thread may call every member.
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace qelvarn {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Queues the event for the UI. Never waits and never drops: the event is
  // taken even when the sink's queue is full. `payload_json` is the event's
  // payload as compact JSON text.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Queues an event that reports a state rather than a step (the progress of
  // a transfer: only its newest value matters). While an earlier state event
  // of the same name and `key` still waits in the sink's queue, that one is
  // dropped and this one joins the end of the queue; otherwise as emit().
  // Ordinary events are never dropped, so the first and the last event of a
  // transfer go through emit().
  virtual void emit_state(std::string_view event, std::string_view key, std::string payload_json) {
    (void)key;
    emit(event, std::move(payload_json));
  }

  // Flow control for a producer that can slow its own source (a stream read
  // from a socket): false while the sink's queue holds its whole budget. Such
  // a producer then stops reading until when_room() calls back.
  virtual bool has_room() const { return true; }
  // Calls `ready` once there is room: at once on the calling thread when
  // there is room now, otherwise later on the thread that makes room (the
  // UI's main thread or the shell's writer). `ready` must not block: it only
  // hands work over (a post to the producer's own executor).
  virtual void when_room(std::function<void()> ready) { ready(); }
};

}  // namespace qelvarn

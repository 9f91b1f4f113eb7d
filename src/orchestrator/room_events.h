#pragma once
// The live event stream of a room: one task per room that runs websocket
// sessions one after another until the room is gone.
//
// A session connects to "{base with http:// -> ws://, https:// -> wss://}
// /v1/rooms/{id}/events", reads every text message, decodes it as a
// RaidEvent and hands it to the handler (a message that does not decode
// gives one WARN line "failed to decode raid event" and is skipped). It
// sends nothing and presents no credentials.
//
// The task (supervision): a session the server closed normally ends the
// task. A failed session is followed by a room check (GET /v1/rooms/{id}):
// 404 ends the task; anything else, a failed check included, waits the
// back-off (2, 4, 8, 16, then 30 seconds, never reset) and reconnects.
// Log target: qelvarn_lib::api_client.
//
// A task runs on a strand of the runtime's stream context (one thread shared
// by all rooms' tasks, no thread of its own) and can be
// stopped from outside: stop() closes its socket and cancels its wait, and
// once the stop has run no further event reaches the handler.
//
// Flow control: when the task is given the queue its handler feeds (the
// event sink to the page), it reads the next message only while that queue
// has room. When it is full the session stops reading its socket (TCP then
// slows the server) and waits, without holding the strand or the stream
// thread, until the queue calls back; no event is dropped.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/events.h"
#include "model/raid_event.h"
#include "model/uuid.h"
#include "runtime/runtime.h"

namespace qelvarn {

class ApiClient;
namespace net {
class WebSocket;
}

// The event stream's address for a room: every "http://" of the base
// replaced by "ws://", then every "https://" by "wss://", then
// "/v1/rooms/{id}/events" appended (a trailing "/" of the base stays).
std::string room_events_url(std::string_view base, const model::Uuid& room_id);

// The unit of the back-off waits: the waits are 2, 4, 8, 16, then 30 units.
inline constexpr std::chrono::milliseconds DEFAULT_BACKOFF_UNIT{1000};

// The successive back-off waits, in seconds of back-off: 2, 4, 8, 16, 30, 30…
inline int next_backoff(int seconds) { return seconds * 2 < 30 ? seconds * 2 : 30; }

using RoomEventHandler = std::function<void(const model::RaidEvent&)>;

class RoomEventTask : public std::enable_shared_from_this<RoomEventTask> {
 public:
  // Starts the task for `room_id`. `handler` is called on the task's strand
  // for every decoded event, one at a time, in order of arrival.
  // `on_end` (optional) runs once when the task ends by itself (normal close
  // or 404), not when it is stopped.
  // `queue` (optional): the queue the handler feeds, whose room the session
  // waits for before each read.
  static std::shared_ptr<RoomEventTask> start(std::shared_ptr<const ApiClient> api, model::Uuid room_id,
                                              RoomEventHandler handler, std::function<void()> on_end = {},
                                              std::chrono::milliseconds backoff_unit = DEFAULT_BACKOFF_UNIT,
                                              std::shared_ptr<EventSink> queue = nullptr);

  const model::Uuid& room_id() const { return room_id_; }

  // Ends the task: any thread. The returned task completes once the stop has
  // run on the strand (from then on, nothing more reaches the handler), and
  // resumes its caller on the caller's own executor.
  rt::Task<void> stop();
  // The same without waiting.
  void request_stop();

  // Sessions started so far (connect attempts); any thread.
  unsigned sessions() const;
  // The system handle of the current session's socket, or -1; for tests only.
  rt::Task<std::intptr_t> socket_handle();

  RoomEventTask(std::shared_ptr<const ApiClient> api, model::Uuid room_id, RoomEventHandler handler,
                std::function<void()> on_end, std::chrono::milliseconds backoff_unit,
                std::shared_ptr<EventSink> queue = nullptr);

 private:
  rt::Task<void> run();
  // One session: true when the server ended it normally, else the error.
  rt::Task<Result<bool, std::string>> session();
  void stop_on_strand();
  // Waits on the strand until `queue_` has room (or the task is stopped).
  rt::Task<void> wait_for_room();

  std::shared_ptr<const ApiClient> api_;
  model::Uuid room_id_;
  RoomEventHandler handler_;
  std::function<void()> on_end_;
  std::chrono::milliseconds backoff_unit_;
  rt::asio::strand<rt::asio::any_io_executor> strand_;
  rt::asio::steady_timer timer_;
  std::shared_ptr<EventSink> queue_;
  rt::asio::steady_timer room_wait_;  // cancelled when the queue has room
  std::shared_ptr<net::WebSocket> ws_;  // strand only
  bool stopped_ = false;                // strand only
  mutable std::mutex count_mu_;
  unsigned sessions_ = 0;
};

// The room event task of the room the client holds: at most one at a time.
class RoomEventSlot {
 public:
  // Stops the task held (waiting for the stop to run) and holds `next`
  // (which may be null) instead.
  rt::Task<void> replace(std::shared_ptr<RoomEventTask> next);
  // Drops `task` when it is still the one held (it ended by itself).
  void release(const RoomEventTask* task);
  std::shared_ptr<RoomEventTask> current() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<RoomEventTask> task_;
};

}  // namespace qelvarn

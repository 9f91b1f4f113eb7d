/*
 * Runs one room's event stream as a coroutine on a strand. start spawns run, which loops over
 * sessions; each session opens a websocket, reads messages while the sink has room, decodes them
 * and hands each event to the handler. After a failed session, run checks the room over HTTP: a
 * 404 ends the task, and anything else waits a growing back-off before reconnecting. Stopping sets
 * stopped_ on the strand, closes the socket and cancels both timers, so every await in run and
 * session checks stopped_ once it resumes. RoomEventSlot holds at most one task behind a mutex.
 */
#include "orchestrator/room_events.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/bind_executor.hpp>
#include <charconv>

#include "log/log.h"
#include "net/websocket.h"
#include "orchestrator/api_client.h"

namespace qelvarn {

namespace {

namespace asio = boost::asio;
constexpr std::string_view kRoomEventsLog = "qelvarn_lib::api_client";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}
}  // namespace

std::string room_events_url(std::string_view base, const model::Uuid& room_id) {
  std::string url(base);
  replace_all(url, "http://", "ws://");
  replace_all(url, "https://", "wss://");
  url += "/v1/rooms/";
  url += room_id.to_string();
  url += "/events";
  return url;
}

RoomEventTask::RoomEventTask(std::shared_ptr<const ApiClient> api, model::Uuid room_id, RoomEventHandler handler,
                             std::function<void()> on_end, std::chrono::milliseconds backoff_unit,
                             std::shared_ptr<EventSink> queue)
    : api_(std::move(api)),
      room_id_(room_id),
      handler_(std::move(handler)),
      on_end_(std::move(on_end)),
      backoff_unit_(backoff_unit),
      strand_(asio::make_strand(rt::stream_executor())),
      timer_(strand_),
      queue_(std::move(queue)),
      room_wait_(strand_) {}

std::shared_ptr<RoomEventTask> RoomEventTask::start(std::shared_ptr<const ApiClient> api, model::Uuid room_id,
                                                    RoomEventHandler handler, std::function<void()> on_end,
                                                    std::chrono::milliseconds backoff_unit,
                                                    std::shared_ptr<EventSink> queue) {
  auto task = std::make_shared<RoomEventTask>(std::move(api), room_id, std::move(handler), std::move(on_end),
                                              backoff_unit, std::move(queue));
  // The coroutine captures the shared pointer, so the task stays alive until run returns even if
  // the caller drops it; the completion handler only logs an escaped exception.
  asio::co_spawn(
      task->strand_, [task]() -> rt::Task<void> { co_await task->run(); },
      [id = room_id.to_string()](std::exception_ptr e) {
        if (e) log::error(kRoomEventsLog, "room event task ended with an exception", {{"id", id}});
      });
  return task;
}

// ws_ and stopped_ belong to the strand. Cancelling timer_ ends a back-off wait and cancelling
// room_wait_ ends a queue wait; each resumed coroutine then sees stopped_.
void RoomEventTask::stop_on_strand() {
  stopped_ = true;
  if (ws_) ws_->close_now();
  timer_.cancel();
  room_wait_.cancel();
}

rt::Task<void> RoomEventTask::wait_for_room() {
  // The expiry is set to the maximum, so only a cancel (from the queue's callback or from a stop)
  // ends this wait.
  room_wait_.expires_at(rt::asio::steady_timer::time_point::max());
  // The queue calls back on whatever thread makes room (or at once, here):
  // the callback only posts the wake-up to the strand, which runs it once
  // this coroutine is suspended in the wait below.
  std::weak_ptr<RoomEventTask> weak = weak_from_this();
  // The weak pointer keeps a callback that is still pending from extending the task's life.
  queue_->when_room([weak] {
    if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->room_wait_.cancel(); });
  });
  boost::system::error_code ec;
  // redirect_error turns the cancellation's error into ec instead of an exception, so the
  // coroutine resumes normally.
  co_await room_wait_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

void RoomEventTask::request_stop() {
  asio::dispatch(strand_, [self = shared_from_this()] { self->stop_on_strand(); });
}

rt::Task<void> RoomEventTask::stop() {
  auto self = shared_from_this();
  auto home = co_await asio::this_coro::executor;
  // Hops onto the strand before touching strand-only state; self keeps the task alive across both
  // hops.
  co_await asio::dispatch(asio::bind_executor(strand_, asio::use_awaitable));
  stop_on_strand();
  // Back to the caller's executor: what it does next must not run on the
  // stream thread that every room shares.
  co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
}

unsigned RoomEventTask::sessions() const {
  // The mutex is needed because session() increments this counter on the strand while any thread
  // may read it.
  std::lock_guard lock(count_mu_);
  return sessions_;
}

rt::Task<std::intptr_t> RoomEventTask::socket_handle() {
  auto self = shared_from_this();
  auto home = co_await asio::this_coro::executor;
  co_await asio::dispatch(asio::bind_executor(strand_, asio::use_awaitable));
  std::intptr_t fd = ws_ ? ws_->native_handle() : -1;
  co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
  co_return fd;
}

rt::Task<Result<bool, std::string>> RoomEventTask::session() {
  {
    std::lock_guard lock(count_mu_);
    ++sessions_;
  }
  // The address is read once per session: a changed base applies to the next.
  std::string url = room_events_url(api_->current_base_url(), room_id_);
  // The member lets stop_on_strand close the socket, and the local copy holds the socket through
  // this session's awaits.
  ws_ = net::WebSocket::create(strand_);
  auto ws = ws_;
  auto connected = co_await ws->connect(std::move(url));
  if (!connected) co_return Err(connected.error().display());
  for (;;) {
    // The socket is read only while the page's queue has room.
    if (queue_ && !queue_->has_room()) {
      co_await wait_for_room();
      // After every resume stopped_ is checked first, so no event reaches the handler once the
      // stop has run. run treats this true as a stop, not as a normal close.
      if (stopped_) co_return true;
    }
    auto msg = co_await ws->next();
    if (stopped_) co_return true;
    if (!msg) co_return Err(msg.error().display());
    // A normal close returns true, which makes run call on_end_ and finish.
    if (msg->kind == net::WsMessage::Kind::Closed) co_return true;
    auto event = model::decode_raid_event(msg->text);
    if (!event) {
      log::warn(kRoomEventsLog, "failed to decode raid event", {{"error", event.error().display()}});
      continue;
    }
    handler_(event.value());
  }
}

rt::Task<void> RoomEventTask::run() {
  const std::string id = room_id_.to_string();
  // The count is in back-off units: 2, then 4, 8, 16, 30, 30…
  int backoff = 2;
  for (;;) {
    if (stopped_) co_return;
    auto outcome = co_await session();
    // The socket is closed and dropped after every session, whatever its outcome, so socket_handle
    // reports -1 between sessions.
    if (ws_) {
      ws_->close_now();
      ws_.reset();
    }
    if (stopped_) {
      log::debug(kRoomEventsLog, "room event task stopped", {{"id", id}});
      co_return;
    }
    if (outcome) {
      log::info(kRoomEventsLog, "ws closed cleanly, exiting subscriber", {{"id", id}});
      if (on_end_) on_end_();
      co_return;
    }
    log::warn(kRoomEventsLog, "ws disconnected, checking room before retry",
              {{"id", id}, {"error", outcome.error()}, {"backoff", std::to_string(backoff) + "s"}});
    // check_room gives nullopt on a transport failure, so only an actual 404 ends the task;
    // everything else retries.
    std::optional<int> status = co_await api_->check_room(room_id_);
    if (stopped_) co_return;
    if (status && *status == 404) {
      log::info(kRoomEventsLog, "room gone (404), exiting subscriber", {{"id", id}});
      if (on_end_) on_end_();
      co_return;
    }
    // With the default 1000 ms unit, a backoff of 4 waits 4000 ms.
    timer_.expires_after(backoff * backoff_unit_);
    boost::system::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    backoff = next_backoff(backoff);
  }
}

// The old task is taken out under the lock but stopped outside it, because stop() awaits strand
// hops.
rt::Task<void> RoomEventSlot::replace(std::shared_ptr<RoomEventTask> next) {
  std::shared_ptr<RoomEventTask> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(task_, std::move(next));
  }
  if (old) co_await old->stop();
}

void RoomEventSlot::release(const RoomEventTask* task) {
  // dropped is declared before the lock, so the released task is destroyed after the mutex is
  // unlocked.
  std::shared_ptr<RoomEventTask> dropped;
  std::lock_guard lock(mu_);
  // Comparing pointers stops a task that ended after being replaced from evicting its successor.
  if (task_.get() == task) dropped = std::move(task_);
}

std::shared_ptr<RoomEventTask> RoomEventSlot::current() const {
  std::lock_guard lock(mu_);
  return task_;
}

}  // namespace qelvarn

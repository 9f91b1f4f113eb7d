#include "app/close_handler.h"

#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>

#include "state/app_state.h"
#include "log/log.h"

#include "orchestrator/api_client.h"

namespace qelvarn {
namespace {

constexpr std::string_view kCloseHandlerLog = "qelvarn_lib::close_handler";
namespace asio = boost::asio;

// The race of the leave request against the time limit. The waiting task
// runs on the strand for its whole life and the answer is handed to it
// there, so the timer and the result are only ever touched on the strand.
struct Race {
  explicit Race(asio::strand<asio::any_io_executor> s) : strand(s), timer(s) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  std::optional<AppStatus> result;
};

// On the strand: starts the request, then waits for its answer or the limit,
// whichever comes first. An answer that reaches the strand at the moment the
// limit passes still counts. Empty when the limit decided.
rt::Task<std::optional<AppStatus>> race_leave(std::shared_ptr<Race> race,
                                              std::function<rt::Task<AppStatus>(model::Uuid)> send,
                                              model::Uuid room, std::chrono::steady_clock::duration limit) {
  race->timer.expires_after(limit);
  rt::spawn([](std::shared_ptr<Race> r, std::function<rt::Task<AppStatus>(model::Uuid)> send_leave,
               model::Uuid id) -> rt::Task<void> {
    AppStatus answer = co_await send_leave(std::move(id));
    asio::post(r->strand, [r, answer = std::move(answer)]() mutable {
      if (r->result) return;
      r->result = std::move(answer);
      // Moving the expiry wakes the waiter now (or makes its next wait end at once).
      r->timer.expires_at(asio::steady_timer::time_point::min());
    });
  }(race, std::move(send), room));

  while (!race->result) {
    boost::system::error_code ec;
    co_await race->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (race->result) break;
    if (!ec && race->timer.expiry() <= asio::steady_timer::clock_type::now()) {
      // The limit passed: an answer already queued on the strand behind this
      // wake-up arrived at the same moment, and it decides.
      co_await asio::post(asio::use_awaitable);
      break;
    }
  }
  co_return std::move(race->result);
}

}  // namespace

rt::Task<void> leave_then_exit(std::optional<model::Uuid> room_id,
                               std::function<rt::Task<AppStatus>(model::Uuid)> send_leave,
                               std::function<void(int)> exit, std::chrono::steady_clock::duration limit) {
  if (!room_id) {
    log::debug(kCloseHandlerLog, "no active room, closing without DELETE");
    exit(0);
    co_return;
  }
  const model::Uuid room = *room_id;
  const std::string id = room.to_string();
  log::info(kCloseHandlerLog, "window close requested with active room, firing DELETE", {{"id", id}});

  auto race = std::make_shared<Race>(asio::make_strand(rt::executor()));
  std::optional<AppStatus> result =
      co_await asio::co_spawn(race->strand, race_leave(race, std::move(send_leave), room, limit), asio::use_awaitable);

  if (result) {
    if (result->ok()) {
      log::info(kCloseHandlerLog, "leave_room accepted", {{"id", id}});
    } else {
      log::warn(kCloseHandlerLog, "leave_room returned error; proceeding with close",
                {{"id", id}, {"error", result->error().display()}});
    }
  } else {
    log::warn(kCloseHandlerLog, "leave_room timed out; proceeding with close",
              {{"id", id}, {"timeout_s", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count())}});
  }
  exit(0);
}

rt::Task<void> handle_close_request(Shell& shell, std::shared_ptr<AppState> state) {
  std::optional<model::Uuid> id = state->held_room_id();
  // A coroutine of its own keeps the id alive while the request runs.
  std::function<rt::Task<AppStatus>(model::Uuid)> send = [api = state->api](model::Uuid room) -> rt::Task<AppStatus> {
    co_return co_await api->send_leave_room(room);
  };
  co_await leave_then_exit(std::move(id), std::move(send), [&shell](int code) { shell.request_exit(code); });
}

}  // namespace qelvarn

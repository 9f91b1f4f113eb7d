#include "app/close_handler.h"

#include <mutex>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>

#include "app/app_state.h"
#include "log/log.h"

#include "orchestrator/api_client.h"

namespace qelvarn {
namespace {

constexpr std::string_view kTarget = "qelvarn_lib::close_handler";
namespace asio = boost::asio;

// The leave request's answer, handed from its own task to the waiting close
// task. Every touch of the timer happens on the strand.
struct Pending {
  explicit Pending(asio::strand<asio::any_io_executor> s) : strand(s), timer(s) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  std::optional<AppStatus> result;
};

template <class Room>
std::optional<model::Uuid> room_id_of(const Room& room) {
  if constexpr (requires { room.id; }) {
    return room.id;
  } else {
    return std::nullopt;
  }
}

std::optional<model::Uuid> held_room_id(AppState& state) {
  return state.current_room.with([](const std::optional<model::RoomStatus>& room) -> std::optional<model::Uuid> {
    if (!room) return std::nullopt;
    return room_id_of(*room);
  });
}

}  // namespace

rt::Task<void> leave_then_exit(std::optional<model::Uuid> room_id,
                               std::function<rt::Task<AppStatus>(model::Uuid)> send_leave,
                               std::function<void(int)> exit, std::chrono::steady_clock::duration limit) {
  if (!room_id) {
    log::debug(kTarget, "no active room, closing without DELETE");
    exit(0);
    co_return;
  }
  const model::Uuid room = *room_id;
  const std::string id = room.to_string();
  log::info(kTarget, "window close requested with active room, firing DELETE", {{"id", id}});

  auto pending = std::make_shared<Pending>(asio::make_strand(rt::executor()));
  co_await asio::dispatch(asio::bind_executor(pending->strand, asio::use_awaitable));
  pending->timer.expires_after(limit);
  rt::spawn([](std::shared_ptr<Pending> p, std::function<rt::Task<AppStatus>(model::Uuid)> send,
               model::Uuid id) -> rt::Task<void> {
    AppStatus r = co_await send(std::move(id));
    asio::post(p->strand, [p, r = std::move(r)]() mutable {
      p->result = std::move(r);
      // Moving the expiry wakes the waiter now (or makes its wait end at once).
      p->timer.expires_at(asio::steady_timer::time_point::min());
    });
  }(pending, std::move(send_leave), room));

  while (!pending->result) {
    boost::system::error_code ec;
    co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (pending->result) break;
    if (!ec && pending->timer.expiry() <= asio::steady_timer::clock_type::now()) break;
  }

  if (pending->result) {
    if (pending->result->ok()) {
      log::info(kTarget, "leave_room accepted", {{"id", id}});
    } else {
      log::warn(kTarget, "leave_room returned error; proceeding with close",
                {{"id", id}, {"error", pending->result->error().display()}});
    }
  } else {
    log::warn(kTarget, "leave_room timed out; proceeding with close",
              {{"id", id}, {"timeout_s", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count())}});
  }
  exit(0);
}

rt::Task<void> handle_close_request(Shell& shell, std::shared_ptr<AppState> state) {
  std::optional<model::Uuid> id = held_room_id(*state);
  // A coroutine of its own keeps the id alive while the request runs.
  std::function<rt::Task<AppStatus>(model::Uuid)> send = [api = state->api](model::Uuid room) -> rt::Task<AppStatus> {
    co_return co_await api->send_leave_room(room);
  };
  co_await leave_then_exit(std::move(id), std::move(send), [&shell](int code) { shell.request_exit(code); });
}

}  // namespace qelvarn

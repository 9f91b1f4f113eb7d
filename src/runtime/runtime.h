#pragma once
// The task runtime: one Boost.Asio io_context run by worker threads, started
// on first use, where every command and background task runs as a C++20
// coroutine; and a separate blocking pool for work that blocks (transfers,
// extraction, file copies). No worker of the runtime ever blocks.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace qelvarn::rt {

namespace asio = boost::asio;
template <class T>
using Task = asio::awaitable<T>;

// The runtime's io_context (workers started on first call).
asio::io_context& io();
asio::any_io_executor executor();
// The stream context: one io_context run by a single thread of its own
// (started on first call), shared by all long-lived stream readers (the room
// event streams). A read completion and the coroutine it resumes stay on that
// thread instead of waking a runtime worker per message. The same rule holds:
// nothing run on it may block.
asio::io_context& stream_io();
asio::any_io_executor stream_executor();
// The blocking pool.
asio::thread_pool& blocking_pool();

// Starts a task on the runtime without waiting for it. An exception that
// escapes the task is logged and swallowed.
void spawn(Task<void> task);

// Runs `fn` on the blocking pool and resumes the caller with its result.
// `fn` must not throw (return errors as values).
// The result need not be default-constructible (a Result<T, E> is fine).
// Pass a named lambda (`auto job = [..]{..}; co_await run_blocking(std::move(job));`):
// GCC 12 destroys a capturing lambda written as a temporary inside a
// co_await expression twice.
template <class F>
auto run_blocking(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  // asio's completion path needs a default-constructible value: carry the
  // result in an optional.
  // (The job is a named local: GCC 12 may destroy a temporary inside a
  // co_await expression twice.)
  if constexpr (std::is_void_v<R>) {
    auto job = [fn = std::move(fn)]() mutable -> Task<void> { fn(); co_return; };
    auto op = asio::co_spawn(blocking_pool().get_executor(), std::move(job), asio::use_awaitable);
    co_await std::move(op);
  } else {
    auto job = [fn = std::move(fn)]() mutable -> Task<std::optional<R>> { co_return std::optional<R>(fn()); };
    auto op = asio::co_spawn(blocking_pool().get_executor(), std::move(job), asio::use_awaitable);
    std::optional<R> out = co_await std::move(op);
    co_return std::move(*out);
  }
}

// Sleeps on the runtime.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

// Blocks the calling (non-runtime) thread until `task` has finished on the
// runtime and returns its result. Never call it from a runtime worker.
template <class T>
T block_on(Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(executor(), std::move(task), asio::use_future).get();
  } else {
    // As in run_blocking: T need not be default-constructible.
    auto wrap = [](Task<T> t) -> Task<std::optional<T>> { co_return std::optional<T>(co_await std::move(t)); };
    auto fut = asio::co_spawn(executor(), wrap(std::move(task)), asio::use_future);
    return std::move(*fut.get());
  }
}

}  // namespace qelvarn::rt

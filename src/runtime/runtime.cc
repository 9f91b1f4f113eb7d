#include "runtime/runtime.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "log/log.h"

namespace qelvarn::rt {
namespace {

struct Runtime {
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> guard{ctx.get_executor()};
  std::vector<std::thread> workers;
  Runtime() {
    unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      workers.emplace_back([this] { ctx.run(); });
      workers.back().detach();  // lives as long as the process
    }
  }
};

Runtime& runtime() {
  static Runtime* r = new Runtime();  // never destroyed: tasks may outlive main's statics
  return *r;
}

struct StreamContext {
  // One thread: handlers posted here need no locking between them and no
  // cross-thread wake-up when a read completes.
  asio::io_context ctx{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{ctx.get_executor()};
  StreamContext() { std::thread([this] { ctx.run(); }).detach(); }  // lives as long as the process
};

StreamContext& stream_context() {
  static StreamContext* s = new StreamContext();  // never destroyed, as the runtime
  return *s;
}

}  // namespace

asio::io_context& stream_io() { return stream_context().ctx; }
asio::any_io_executor stream_executor() { return stream_context().ctx.get_executor(); }

asio::io_context& io() { return runtime().ctx; }
asio::any_io_executor executor() { return runtime().ctx.get_executor(); }

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(16);
  return *pool;
}

void spawn(Task<void> task) {
  asio::co_spawn(executor(), std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      log::error("qelvarn_lib::runtime", "task ended with an exception", {{"error", log::quoted(ex.what())}});
    } catch (...) {
      log::error("qelvarn_lib::runtime", "task ended with an exception");
    }
  });
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace qelvarn::rt

#pragma once
// AsyncLock: a lock for tasks on the runtime. lock() suspends the task (no
// thread blocks) until the lock is free and returns a Hold that releases it
// when destroyed, whichever way the holder ends. Waiters get the lock one at
// a time; any thread may call. Not re-entrant: a holder that asks again
// waits forever.
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>
#include <utility>

#include "runtime/runtime.h"

namespace qelvarn::rt {

class AsyncLock {
 public:
  // Keeps the lock until destroyed. A hold that is dropped at once would
  // release the lock before the work it was meant to guard.
  class [[nodiscard]] Hold {
   public:
    Hold(Hold&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (lock_) lock_->slot_.try_receive([](boost::system::error_code) {});
    }

   private:
    friend class AsyncLock;
    explicit Hold(AsyncLock* lock) : lock_(lock) {}
    AsyncLock* lock_;
  };

  AsyncLock() : slot_(executor(), 1) {}
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // Waits for the lock; the Hold keeps it.
  [[nodiscard]] Task<Hold> lock() {
    // The one slot of the channel is the lock: a send waits while it is full.
    auto acquire = slot_.async_send(boost::system::error_code{}, asio::use_awaitable);
    co_await std::move(acquire);
    co_return Hold(this);
  }

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

}  // namespace qelvarn::rt

#pragma once
// QueueBudget: the byte budget of a queue between producers that are never
// blocked and a consumer that may be slow (the page, standard output).
//
// The queue never refuses bytes: add() always counts them, so nothing is
// dropped and no producer waits inside the queue. A producer fed from outside
// (a socket) asks has_room() and, when there is none, hands a callback to
// when_room() and stops reading until it runs; that keeps what the queue
// holds within the budget plus what producers add after the budget is
// reached (one item per producer that waits).
//
// Not thread-safe: the owner guards it with its own lock, and calls the
// callbacks it gets back only after releasing that lock, so a callback can
// never run under the owner's lock.
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace qelvarn {

class QueueBudget {
 public:
  using Ready = std::function<void()>;

  explicit QueueBudget(std::size_t capacity) : capacity_(capacity) {}

  // Counts `bytes` into the queue.
  void add(std::size_t bytes) { held_ += bytes; }

  // Counts `bytes` out of the queue. When that leaves room, returns every
  // waiting callback (each handed over once) for the owner to call unlocked.
  [[nodiscard]] std::vector<Ready> remove(std::size_t bytes) {
    held_ = bytes < held_ ? held_ - bytes : 0;
    if (!has_room()) return {};
    return std::exchange(waiting_, {});
  }

  bool has_room() const { return held_ < capacity_; }

  // Keeps `ready` until there is room. When there is room now, it is handed
  // straight back for the owner to call unlocked (the returned function is
  // empty otherwise).
  [[nodiscard]] Ready when_room(Ready ready) {
    if (has_room()) return ready;
    waiting_.push_back(std::move(ready));
    return {};
  }

  std::size_t held() const { return held_; }
  std::size_t capacity() const { return capacity_; }

 private:
  std::size_t capacity_;
  std::size_t held_ = 0;
  std::vector<Ready> waiting_;
};

}  // namespace qelvarn

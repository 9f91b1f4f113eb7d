#pragma once
// Guarded<T>: a value behind a mutex that is only ever copied in or out, so
// the lock is held for a copy and never across an await or a request.
#include <mutex>
#include <utility>

namespace qelvarn {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}
  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
  }
  // Runs `fn` on the value under the lock; keep it short.
  template <class F>
  auto with(F&& fn) {
    std::lock_guard lock(mu_);
    return fn(value_);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

}  // namespace qelvarn

#pragma once
// Result<T, E>: a value or an error, the return type of every fallible
// operation of the core. Nothing is thrown across module boundaries.
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace qelvarn {

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

struct Unit {};

template <class T, class E>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F, std::enable_if_t<std::is_constructible_v<E, F>, int> = 0>
  Result(Err<F> err) : v_(std::in_place_index<1>, E(std::move(err.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Status<E>: success without a value, or an error.
template <class E>
using Status = Result<Unit, E>;

}  // namespace qelvarn

#pragma once
// How often the window reloads its page after the web process that drew it
// ended: at most `max` reloads within any `window` of time. A page that takes
// its process down again at once is then left alone instead of being
// reloaded in a loop.
#include <chrono>
#include <deque>

namespace qelvarn {

class ReloadLimit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReloadLimit(int max = 3, Clock::duration window = std::chrono::seconds(30)) : max_(max), window_(window) {}

  // Whether a reload at `now` is allowed; an allowed one is counted.
  bool allow(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
    if (static_cast<int>(recent_.size()) >= max_) return false;
    recent_.push_back(now);
    return true;
  }

 private:
  int max_;
  Clock::duration window_;
  std::deque<Clock::time_point> recent_;
};

}  // namespace qelvarn

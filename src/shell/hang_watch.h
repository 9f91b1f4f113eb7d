#pragma once
// When a page that stopped answering is to be reloaded. The web view reports
// a renderer that has not answered input for a while again and again, every
// few seconds, for as long as it does not answer; a busy machine (the game
// starting) brings such reports as surely as a page stuck in a loop does.
// One report is therefore only noted; the page is reloaded when the reports
// have gone on for `patience` with no break longer than `gap` (a break that
// long means the renderer answered in between, so a new run starts). A new
// document or a reload starts afresh (reset()).
#include <chrono>
#include <optional>

namespace qelvarn {

class HangWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit HangWatch(Clock::duration patience = std::chrono::seconds(30), Clock::duration gap = std::chrono::seconds(15))
      : patience_(patience), gap_(gap) {}

  // A report at `now`; true when the page should be reloaded now (the run of
  // reports then starts afresh).
  bool report(Clock::time_point now) {
    if (!first_ || now - last_ > gap_ || now < last_) first_ = now;
    last_ = now;
    lasted_ = now - *first_;
    if (lasted_ < patience_) return false;
    reset();
    return true;
  }

  // The page answers again (a new document) or is reloaded.
  void reset() { first_.reset(); }

  // How long the run of reports had lasted at the latest report.
  Clock::duration lasted() const { return lasted_; }

 private:
  Clock::duration patience_;
  Clock::duration gap_;
  std::optional<Clock::time_point> first_;
  Clock::time_point last_{};
  Clock::duration lasted_{};
};

}  // namespace qelvarn

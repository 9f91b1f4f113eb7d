// StreamResume: how the receiver of a paused stream lets its transfer read
// on, from any thread.
#include <mutex>

#include "net/http.h"
#include "net/io_loop.h"

namespace qelvarn::net {

struct StreamResume::State {
  std::mutex mu;
  std::weak_ptr<detail::Job> job;
};

StreamResume::StreamResume() : state_(std::make_shared<State>()) {}

void StreamResume::attach(const std::shared_ptr<detail::Job>& job) const {
  std::lock_guard lock(state_->mu);
  state_->job = job;
}

void StreamResume::resume() const {
  std::weak_ptr<detail::Job> job;
  {
    std::lock_guard lock(state_->mu);
    job = state_->job;
  }
  if (job.expired()) return;
  detail::IoLoop::instance().resume(std::move(job));
}

}  // namespace qelvarn::net

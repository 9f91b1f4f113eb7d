/*
 * Runs every transfer on one detached thread: other threads only append to incoming_ or resumed_
 * under mu_ and wake the multi handle, while run alone touches the multi handle, active_ and
 * running jobs. Each pass drains both queues, adds new handles, unpauses resumed ones, performs,
 * finishes ended jobs, then polls.
 */
#include "net/io_loop.h"

#include "net/curl_global.h"

namespace qelvarn::net::detail {

IoLoop& IoLoop::instance() {
  static IoLoop* loop = new IoLoop();
  return *loop;
}

void IoLoop::submit(std::shared_ptr<Job> job) {
  {
    std::lock_guard lock(mu_);
    incoming_.push_back(std::move(job));
  }
  // The wakeup makes a waiting curl_multi_poll return at once.
  curl_multi_wakeup(multi_);
}

void IoLoop::resume(std::weak_ptr<Job> job) {
  {
    std::lock_guard lock(mu_);
    resumed_.push_back(std::move(job));
  }
  curl_multi_wakeup(multi_);
}

IoLoop::IoLoop() {
  curl_global_once();
  multi_ = curl_multi_init();
  std::thread t([this] { run(); });
  thread_id_ = t.get_id();
  t.detach();
}

void IoLoop::run() {
  for (;;) {
    std::vector<std::shared_ptr<Job>> fresh;
    std::vector<std::weak_ptr<Job>> resumed;
    {
      std::lock_guard lock(mu_);
      fresh.swap(incoming_);
      resumed.swap(resumed_);
    }
    for (auto& job : fresh) {
      CURLMcode mc = curl_multi_add_handle(multi_, job->easy);
      if (mc != CURLM_OK) {
        job->result = Err(HttpError::builder(curl_multi_strerror(mc)));
        complete(*job);
        continue;
      }
      // active_ keeps the job alive while libcurl runs its handle.
      active_.emplace(job->easy, std::move(job));
    }
    for (auto& weak : resumed) {
      // Only a running job's handle is touched; libcurl may hand over the
      // held-back data from inside this call.
      std::shared_ptr<Job> job = weak.lock();
      if (!job || !job->easy) continue;
      auto it = active_.find(job->easy);
      // The handle must still belong to this very job.
      if (it == active_.end() || it->second != job) continue;
      curl_easy_pause(job->easy, CURLPAUSE_CONT);
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode rc = msg->data.result;
      auto it = active_.find(easy);
      if (it == active_.end()) continue;
      std::shared_ptr<Job> job = std::move(it->second);
      active_.erase(it);
      // Removed before finish, which still reads the handle's effective URL.
      curl_multi_remove_handle(multi_, easy);
      job->result = job->finish(rc);
      complete(*job);
    }
    long wait_ms = -1;
    curl_multi_timeout(multi_, &wait_ms);
    // With no pending timer (-1) or a long one, the wait is at most 1000 ms.
    if (wait_ms < 0 || wait_ms > 1000) wait_ms = 1000;
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
}

void IoLoop::complete(Job& job) {
  // Moved out and cleared first, so on_done runs at most once and its captures are released.
  auto done = std::move(job.on_done);
  job.on_done = nullptr;
  if (done) done();
}

}  // namespace qelvarn::net::detail

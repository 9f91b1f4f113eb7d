#pragma once
// The one I/O thread that drives every transfer of the process through a
// libcurl multi handle. Jobs are handed over through a locked queue and a
// wake-up; each job's on_done is called on this thread when it ends.
// Internal to the HTTP stack.
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/http_transfer.h"

namespace qelvarn::net::detail {

class IoLoop {
 public:
  // Never destroyed: transfers may still be finishing while the process
  // exits, and the thread must not outlive its state.
  static IoLoop& instance();

  // Starts a prepared job; any thread.
  void submit(std::shared_ptr<Job> job);
  // Lets a paused job read on; any thread. The loop applies it after the
  // callback that paused the job has returned, and ignores it for a job
  // that is not (or no longer) running.
  void resume(std::weak_ptr<Job> job);

  bool on_loop_thread() const { return std::this_thread::get_id() == thread_id_; }

 private:
  IoLoop();
  void run();
  static void complete(Job& job);

  CURLM* multi_ = nullptr;
  std::thread::id thread_id_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Job>> incoming_;
  std::vector<std::weak_ptr<Job>> resumed_;
  std::unordered_map<CURL*, std::shared_ptr<Job>> active_;
};

}  // namespace qelvarn::net::detail

#pragma once
// One transfer of the HTTP client: its libcurl easy handle, the callbacks
// that read the head and the body, and the mapping of libcurl's outcome to
// an HttpError. Internal to the HTTP stack.
#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/http.h"

namespace qelvarn::net {

// What every request of one HttpClient shares: its options and the libcurl
// share handle (connection cache, DNS cache, TLS sessions).
struct HttpClient::Impl {
  Options options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (share) curl_share_cleanup(share);
  }

  static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock_cb(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

namespace detail {

// A curl_slist that frees itself.
struct SList {
  curl_slist* list = nullptr;
  void add(const std::string& s) { list = curl_slist_append(list, s.c_str()); }
  SList() = default;
  SList(const SList&) = delete;
  SList& operator=(const SList&) = delete;
  ~SList() { curl_slist_free_all(list); }
};

// One transfer, from its set-up by the caller to its result. Owned jointly by
// the caller and, while it runs, by the I/O loop; only the I/O thread touches
// it between submission and completion.
struct Job {
  std::shared_ptr<HttpClient::Impl> impl;  // keeps the share handle alive
  Request request;
  std::string url;  // the normalised request address
  CURL* easy = nullptr;
  SList headers;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // Response state, filled on the I/O thread.
  ResponseHead head;
  bool saw_status_line = false;  // any status line at all arrived
  bool head_complete = false;    // the final answer's headers have all arrived
  bool head_delivered = false;
  bool ended_at_head = false;    // stopped on purpose once the head was in
  bool aborted_by_handler = false;
  bool too_large = false;        // refused for the client's reply limit
  std::string body;
  std::optional<StreamHandler> stream;

  std::optional<Result<ResponseHead, HttpError>> result;
  std::function<void()> on_done;  // called once on the I/O thread

  explicit Job(Request r) : request(std::move(r)) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() {
    if (easy) curl_easy_cleanup(easy);
  }

  // Records the address that answered (after redirects) in the head.
  void settle_url();
  // Hands the final head to the stream handler, once; false when the
  // handler stopped the transfer.
  bool deliver_head();
  // False (and too_large set) when a read-into-memory body of `length`
  // bytes would pass the client's reply limit.
  bool fits_reply_limit(std::uint64_t length);
  // The job's result once libcurl ended the transfer with `rc`.
  Result<ResponseHead, HttpError> finish(CURLcode rc);
};

// A job ready to be run, or one whose result is already its failure (a
// faulty request, an address that is not http or https).
std::shared_ptr<Job> make_job(const std::shared_ptr<HttpClient::Impl>& impl, Request request,
                              std::optional<StreamHandler> stream);

}  // namespace detail
}  // namespace qelvarn::net

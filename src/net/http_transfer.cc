/*
 * Turns a Request into a configured libcurl easy handle and turns libcurl's end code into the
 * job's result. make_job runs prepare; the I/O loop then drives the handle, during which on_header
 * rebuilds each head and on_write streams chunks to the handler or collects the body in memory.
 * Both callbacks set the Job's flags, and finish reads them to choose the error's kind.
 */
#include "net/http_transfer.h"

#include <algorithm>

#include "net/curl_options.h"
#include "net/http_head.h"
#include "net/url.h"

namespace qelvarn::net::detail {
namespace {

// The normalised request address; only http and https are accepted.
Result<std::string, HttpError> normalise_url(const std::string& text) {
  auto parsed = parse_url(text);
  if (!parsed) return Err(HttpError::builder(std::move(parsed).error()));
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return Err(HttpError::builder("URL scheme is not allowed", parsed->text));
  return std::move(parsed->text);
}

// Called once per head line, the blank line that ends each head included; returning anything but n
// makes libcurl end the transfer with an error, which is how returning 0 stops it.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Job*>(user);
  size_t n = size * count;
  std::string_view line = head_line(std::string_view(data, n));
  if (read_status_line(line, t->head)) {
    // A new status line: an interim (1xx), a redirect or the final answer.
    t->head_complete = false;
    t->saw_status_line = true;
    return n;
  }
  if (line.empty()) {
    int s = t->head.status;
    // A head is final unless libcurl will follow it, which needs max_redirects above 0, a redirect
    // status and a Location header: with max_redirects 5, a 301 with Location is skipped and a 301
    // without one is the answer. s >= 200 skips interim 1xx heads.
    bool followed = t->impl->options.max_redirects > 0 && is_followed_redirect(s) && t->head.header("location");
    if (s >= 200 && !followed) {
      t->head_complete = true;
      t->head.content_length = announced_length(t->head);
      // The status is known before the body: hand the head on now, and stop
      // here when the body is not wanted.
      if (t->stream) {
        if (!t->deliver_head()) return 0;
      } else if (!wants_body(t->request.read_body_when(), s)) {
        // ended_at_head makes finish return this head as a success despite the write error that
        // returning 0 causes.
        t->settle_url();
        t->ended_at_head = true;
        return 0;
      } else if (t->head.content_length && !t->fits_reply_limit(*t->head.content_length)) {
        return 0;
      }
    }
    return n;
  }
  read_header_line(line, t->head);
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Job*>(user);
  size_t n = size * count;
  // A no-op after its first call; it makes sure a stream handler gets the head before any chunk.
  if (!t->deliver_head()) return 0;
  if (t->stream) {
    if (t->stream->on_chunk_paced) {
      switch (t->stream->on_chunk_paced(std::string_view(data, n))) {
        case Take::Chunk: return n;
        // The data is held back until IoLoop::resume lets the transfer go on.
        case Take::Pause: return CURL_WRITEFUNC_PAUSE;
        case Take::Stop: t->aborted_by_handler = true; return 0;
      }
    }
    if (t->stream->on_chunk && !t->stream->on_chunk(std::string_view(data, n))) {
      t->aborted_by_handler = true;
      return 0;
    }
  } else {
    // Counts what is held plus this chunk: a limit of 1000, 900 bytes held and a 200-byte chunk
    // give 1100, which is refused.
    if (!t->fits_reply_limit(t->body.size() + n)) return 0;
    t->body.append(data, n);
  }
  return n;
}

// Sets up the easy handle of a job; a failure is the job's result.
Status<HttpError> prepare(Job& job) {
  const Request& req = job.request;
  if (req.error()) return Err(*req.error());
  auto url = normalise_url(req.url());
  if (!url) return Err(std::move(url).error());
  job.url = std::move(url).value();
  job.easy = curl_easy_init();
  if (!job.easy) return Err(HttpError::builder("cannot create a transfer"));
  CURL* h = job.easy;
  const HttpClient::Options& options = job.impl->options;

  // The job pointer goes on the handle and to both callbacks; Job's destructor frees the handle.
  set_option<CURLOPT_PRIVATE>(h, &job);
  set_option<CURLOPT_SHARE>(h, job.impl->share);
  set_option<CURLOPT_URL>(h, job.url.c_str());
  set_option<CURLOPT_NOSIGNAL>(h, 1L);
  set_option<CURLOPT_ERRORBUFFER>(h, job.errbuf);
  set_option<CURLOPT_PROTOCOLS_STR>(h, "http,https");
  set_option<CURLOPT_REDIR_PROTOCOLS_STR>(h, "http,https");
  set_option<CURLOPT_SSL_VERIFYPEER>(h, 1L);
  set_option<CURLOPT_SSL_VERIFYHOST>(h, 2L);
  if (options.max_redirects > 0) {
    set_option<CURLOPT_FOLLOWLOCATION>(h, 1L);
    set_option<CURLOPT_MAXREDIRS>(h, static_cast<long>(options.max_redirects));
  } else {
    set_option<CURLOPT_FOLLOWLOCATION>(h, 0L);
  }
  auto limit = req.timeout_override() ? req.timeout_override() : options.timeout;
  // libcurl takes 0 as no limit, so a limit of 0 ms is raised to 1 ms; the request's override wins
  // over the client's option.
  if (limit) set_option<CURLOPT_TIMEOUT_MS>(h, std::max<long>(1, static_cast<long>(limit->count())));
  if (options.connect_timeout)
    set_option<CURLOPT_CONNECTTIMEOUT_MS>(h, std::max<long>(1, static_cast<long>(options.connect_timeout->count())));
  if (options.receive_buffer > 0) set_option<CURLOPT_BUFFERSIZE>(h, options.receive_buffer);
  if (options.stall_timeout) {
    set_option<CURLOPT_LOW_SPEED_LIMIT>(h, 1L);
    set_option<CURLOPT_LOW_SPEED_TIME>(h, static_cast<long>(options.stall_timeout->count()));
  }

  // An empty value is written as "name;", libcurl's form for sending a header with no value;
  // "Expect:" stops libcurl from adding an Expect header.
  for (const auto& [k, v] : req.headers()) job.headers.add(v.empty() ? k + ";" : k + ": " + v);
  job.headers.add("Expect:");

  switch (req.method()) {
    case Method::Get:
      set_option<CURLOPT_HTTPGET>(h, 1L);
      break;
    case Method::Post:
      set_option<CURLOPT_POST>(h, 1L);
      break;
    case Method::Put:
      // PUT goes out as a POST with the method renamed, so its body uses POSTFIELDS.
      set_option<CURLOPT_POST>(h, 1L);
      set_option<CURLOPT_CUSTOMREQUEST>(h, "PUT");
      break;
    case Method::Delete:
      set_option<CURLOPT_CUSTOMREQUEST>(h, "DELETE");
      break;
  }
  if (req.body()) {
    const std::string& b = *req.body();
    if (req.method() == Method::Get || req.method() == Method::Delete) {
      // A body on a method that normally has none: send it as given.
      set_option<CURLOPT_POST>(h, 1L);
      set_option<CURLOPT_CUSTOMREQUEST>(h, req.method() == Method::Get ? "GET" : "DELETE");
    }
    // POSTFIELDS does not copy: b lives in job.request, which is kept for the whole transfer, and
    // the explicit size lets the body hold zero bytes.
    set_option<CURLOPT_POSTFIELDS>(h, b.data());
    set_option<CURLOPT_POSTFIELDSIZE_LARGE>(h, static_cast<curl_off_t>(b.size()));
    job.headers.add("Content-Type: application/json");
  } else if (req.method() == Method::Post || req.method() == Method::Put) {
    // A bodyless POST: an empty body with no content type at all.
    set_option<CURLOPT_POSTFIELDS>(h, "");
    set_option<CURLOPT_POSTFIELDSIZE_LARGE>(h, static_cast<curl_off_t>(0));
    // An empty "Content-Type:" drops the type libcurl adds to a POST.
    job.headers.add("Content-Type:");
  }
  set_option<CURLOPT_HTTPHEADER>(h, job.headers.list);
  set_option<CURLOPT_HEADERFUNCTION>(h, &on_header);
  set_option<CURLOPT_HEADERDATA>(h, &job);
  set_option<CURLOPT_WRITEFUNCTION>(h, &on_write);
  set_option<CURLOPT_WRITEDATA>(h, &job);
  return Unit{};
}

}  // namespace

void Job::settle_url() {
  char* eff = nullptr;
  // After redirects the effective URL is the address that answered; otherwise the normalised
  // request address is used.
  if (easy && curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) head.url = utf8_safe_url(eff);
  else head.url = utf8_safe_url(url);
}

bool Job::fits_reply_limit(std::uint64_t length) {
  const std::uint64_t limit = impl->options.reply_limit;
  if (limit == 0 || length <= limit) return true;
  settle_url();
  too_large = true;
  return false;
}

bool Job::deliver_head() {
  if (head_delivered) return true;
  head_delivered = true;
  settle_url();
  if (stream && stream->on_head && !stream->on_head(head)) {
    aborted_by_handler = true;
    return false;
  }
  return true;
}

Result<ResponseHead, HttpError> Job::finish(CURLcode rc) {
  const std::string& u = url;
  // detail is libcurl's own message when it wrote one, else the code's text; source is the code's
  // text followed by ": " and that message.
  std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  std::string source = curl_easy_strerror(rc);
  if (errbuf[0]) {
    source += ": ";
    source += errbuf;
  }
  // Checked first: stopping on purpose at the head ends in a write error, yet the head is the
  // result.
  if (ended_at_head) return head;
  if (rc == CURLE_OK) {
    settle_url();
    if (head.status < 100 || head.status > 999)
      return Err(HttpError::head(head.url, "invalid status code in the answer").with_detail("invalid status code"));
    // A bodyless answer never reaches on_write, so the head is delivered here.
    if (!deliver_head()) return Err(HttpError::body("aborted").with_detail("aborted"));
    return head;
  }
  // A handler's stop and the reply limit both show up as a libcurl error; these flags tell them
  // apart from network failures.
  if (aborted_by_handler) return Err(HttpError::body("aborted").with_detail("aborted"));
  if (too_large) return Err(HttpError::too_large(head.url, impl->options.reply_limit));
  // Where the failure happened: the address that was being fetched.
  std::string at = u;
  if (char* eff = nullptr; curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) at = eff;
  switch (rc) {
    case CURLE_WEIRD_SERVER_REPLY:
      // The server answered with something that is not an HTTP head.
      return Err(HttpError::head(at, source).with_detail(detail));
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Without any status line this is an answer that is not HTTP at all
      // (libcurl refuses HTTP/0.9); after one, a redirect to another scheme.
      if (!saw_status_line) return Err(HttpError::head(at, source).with_detail(detail));
      return Err(HttpError::builder(source).with_detail(detail));
    case CURLE_URL_MALFORMAT:
      return Err(HttpError::builder(source).with_detail(detail));
    case CURLE_TOO_MANY_REDIRECTS:
      return Err(HttpError::redirect(u, source).with_detail(detail));
    case CURLE_OPERATION_TIMEDOUT:
      // Once the final head is in, the failure belongs to the body.
      if (head_complete) return Err(HttpError::body(source).mark_timeout().with_detail(detail));
      return Err(HttpError::request(u, source).mark_timeout().with_detail(detail));
    default:
      if (head_complete) return Err(HttpError::body(source).with_detail(detail));
      return Err(HttpError::request(u, source).with_detail(detail));
  }
}

std::shared_ptr<Job> make_job(const std::shared_ptr<HttpClient::Impl>& impl, Request request,
                              std::optional<StreamHandler> stream) {
  auto job = std::make_shared<Job>(std::move(request));
  job->impl = impl;
  job->stream = std::move(stream);
  // A failed preparation is the result at once; only a prepared streaming job gets its resume
  // hook.
  if (auto ok = prepare(*job); !ok) job->result = Err(std::move(ok).error());
  else if (job->stream) job->stream->resume.attach(job);
  return job;
}

}  // namespace qelvarn::net::detail

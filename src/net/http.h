#pragma once
// The HTTP(S) client every network call of the program goes through.
//
// An HttpClient is cheap to share: it holds one libcurl share handle (the
// connection cache, DNS cache and TLS sessions), so requests sent through the
// same client reuse connections. Every transfer of every client is driven by
// one I/O thread of the process (libcurl's multi interface): a transfer holds
// no thread while it waits, a stalled one delays nobody else, and the thread
// count does not grow with the number of transfers. The awaiting coroutine is
// resumed on its own executor when its transfer ends; no runtime worker ever
// blocks on the network.
//
// The status is known before the body: a request can say that its body is
// read only for some statuses (read_body), and the call then ends at the
// answer's head for the others, whether or not a body ever follows.
//
// Requests carry only the headers the caller sets, the "accept: */*" header,
// and what the protocol needs (host, and the length and type of a JSON body):
// no user agent, no "Expect", no form content type on a bodyless POST. TLS
// peers and host names are always verified against the system's roots.
//
// Failures are HttpError values; display() gives the texts the user sees
// ("error sending request for url (…)", "error decoding response body", …).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "runtime/runtime.h"

namespace qelvarn::net {

// "404 Not Found"; a code without a standard phrase gives
// "599 <unknown status code>".
std::string status_text(int code);
// The standard reason phrase of a code, or nullptr.
const char* canonical_reason(int code);

class HttpError {
 public:
  // Head: the server answered, but not with a readable HTTP head (a
  // malformed status line).
  enum class Kind { Builder, Request, Redirect, Status, Body, Decode, Upgrade, Head };

  static HttpError builder(std::string source, std::optional<std::string> url = std::nullopt);
  static HttpError request(std::string url, std::string source);
  static HttpError redirect(std::string url, std::string source);
  // `server_reason` is the reason phrase the server sent, when it differs
  // from the standard one.
  static HttpError status(int code, std::optional<std::string> server_reason, std::string url);
  static HttpError body(std::string source);
  static HttpError decode(std::string source);
  static HttpError upgrade(std::string source, std::optional<std::string> url = std::nullopt);
  static HttpError head(std::string url, std::string source);
  // A reply whose body is (or is announced as) longer than the client's
  // reply limit; a Body error that names the limit.
  static HttpError too_large(std::string url, std::uint64_t limit);

  Kind kind() const { return kind_; }
  // The transport's own short account of the failure (libcurl's message),
  // empty when there is none.
  const std::string& detail() const { return detail_; }
  HttpError& with_detail(std::string detail);
  const std::optional<std::string>& url() const { return url_; }
  int status_code() const { return status_; }  // 0 unless Kind::Status
  // True when the whole-request time limit ended the transfer.
  bool is_timeout() const { return timeout_; }
  HttpError& mark_timeout() { timeout_ = true; return *this; }
  // The reply limit in bytes when the body was refused for its size, else 0.
  std::uint64_t body_limit() const { return body_limit_; }

  std::string display() const;
  std::string debug() const;

 private:
  HttpError(Kind kind, std::optional<std::string> url, std::string source);
  Kind kind_;
  std::optional<std::string> url_;  // always valid UTF-8 (see utf8_safe_url)
  std::string source_;  // the underlying cause, for the debug form only
  std::string detail_;
  int status_ = 0;
  std::optional<std::string> reason_;
  bool timeout_ = false;
  std::uint64_t body_limit_ = 0;
};

enum class Method { Get, Post, Put, Delete };
std::string_view method_name(Method m);

// An address as text that is always valid UTF-8: every byte that is not part
// of a well-formed UTF-8 sequence is percent-encoded ("%FF"). Addresses that
// reach an error text or a response come through here, so a server's
// redirect to raw bytes can never put invalid text in an answer.
std::string utf8_safe_url(std::string_view url);

// For which statuses of the final answer the body is read. When it is not,
// the call ends as soon as the head is in and the body is left unread.
enum class ReadBody {
  Always,
  IfSuccess,   // 200-299 only
  IfNotError,  // anything but 400-599
  Never,
};

// A request under construction. Building never fails on the spot: a faulty
// part (a header value with a control character, ...) is kept as an error
// and the send fails with it.
class Request {
 public:
  Request(Method method, std::string url) : method_(method), url_(std::move(url)) {}

  // Adds a header. A value holding a control character (bytes 0-8, 10-31,
  // 127; tab is allowed) or a malformed name makes the request a builder
  // error.
  Request& header(std::string name, std::string value);
  // Sets a JSON body (sent with "content-type: application/json").
  Request& json_body(std::string json_text);
  // Replaces the client's whole-request time limit for this request.
  Request& timeout(std::chrono::milliseconds limit);
  // Which answers' bodies send() reads (default: every one).
  Request& read_body(ReadBody when) { read_body_ = when; return *this; }

  Method method() const { return method_; }
  const std::string& url() const { return url_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  const std::optional<std::string>& body() const { return body_; }
  const std::optional<std::chrono::milliseconds>& timeout_override() const { return timeout_; }
  ReadBody read_body_when() const { return read_body_; }
  const std::optional<HttpError>& error() const { return error_; }
  bool has_error() const { return error_.has_value(); }

 private:
  Method method_;
  std::string url_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::optional<std::string> body_;
  std::optional<std::chrono::milliseconds> timeout_;
  ReadBody read_body_ = ReadBody::Always;
  std::optional<HttpError> error_;
};

// The largest reply body send() keeps in memory unless a client sets its own.
inline constexpr std::uint64_t kDefaultReplyLimit = 32ull * 1024 * 1024;

// The status line and headers of an answer.
struct ResponseHead {
  int status = 0;
  // The reason phrase as the server sent it (may be empty, e.g. over HTTP/2).
  std::string reason;
  // The URL that answered (after redirects), as utf8_safe_url gives it.
  std::string url;
  std::optional<std::uint64_t> content_length;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent

  bool is_success() const { return status >= 200 && status < 300; }
  // "404 Not Found", as in error messages.
  std::string status_text() const { return net::status_text(status); }
  // The first header of that name (case-insensitive), or nullptr.
  const std::string* header(std::string_view name) const;
  // A status error for 400-599 (client and server errors), otherwise ok.
  Status<HttpError> error_for_status() const;
};

struct Response {
  ResponseHead head;
  std::string body;

  int status() const { return head.status; }
  bool is_success() const { return head.is_success(); }
  std::string status_text() const { return head.status_text(); }
  Status<HttpError> error_for_status() const { return head.error_for_status(); }
};

// What a pacing receiver does with one chunk of a streamed answer.
enum class Take {
  Chunk,  // consumed
  Pause,  // not consumed: the transfer pauses and offers it again on resume
  Stop,   // ends the transfer, as false from on_chunk does
};

namespace detail {
struct Job;
}

// The resume side of a paused stream. Give one to a StreamHandler; the
// receiver then calls resume() from any thread once it can take more. A call
// while the transfer is not paused, before it started or after it ended does
// nothing. Copies share one state; one StreamResume serves one transfer.
class StreamResume {
 public:
  StreamResume();
  void resume() const;
  // Binds it to its transfer (the HTTP stack does this when sending).
  void attach(const std::shared_ptr<detail::Job>& job) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Receives a streamed answer on the HTTP I/O thread, so the callbacks must
// not block for long (every other transfer waits meanwhile). on_head is
// called once, as soon as the final head is in and before any chunk;
// returning false from either callback stops the transfer, which then ends
// with a Body error whose source is "aborted". The request's read_body is
// not consulted: the handler decides.
//
// A receiver that hands the bytes on through a bounded queue sets
// on_chunk_paced instead of on_chunk: while its queue is full it answers
// Take::Pause, and the transfer reads nothing more from its connection (so
// the server's sending waits, and memory stays bounded) until `resume` is
// resumed; then the same chunk is offered again.
struct StreamHandler {
  std::function<bool(const ResponseHead&)> on_head;
  std::function<bool(std::string_view chunk)> on_chunk;
  std::function<Take(std::string_view chunk)> on_chunk_paced;
  StreamResume resume;
};

class HttpClient {
 public:
  struct Options {
    // Whole-request limit, from the start until the last byte of the body;
    // none means no limit.
    std::optional<std::chrono::milliseconds> timeout{};
    // Redirects are followed up to this many hops; 0 disables following.
    // Only http and https targets are followed.
    int max_redirects = 10;
    // Limit on setting up the connection (TCP and TLS); none: libcurl's own.
    std::optional<std::chrono::milliseconds> connect_timeout{};
    // A transfer during which no byte moves for this long ends (as a
    // timeout); none means a stall is only ended by `timeout`.
    std::optional<std::chrono::seconds> stall_timeout{};
    // The largest piece of body handed over at once, in bytes; 0: libcurl's
    // default.
    long receive_buffer = 0;
    // The longest body send() and send_blocking() read into memory: an
    // answer announcing a longer one fails as soon as its head is in, one
    // that grows past it fails there (HttpError::too_large); 0: no limit.
    // Streamed answers are never limited: their receiver holds the bytes.
    std::uint64_t reply_limit = kDefaultReplyLimit;
  };

  // Fails with a builder error when libcurl cannot set up the shared state.
  static Result<std::shared_ptr<HttpClient>, HttpError> build(Options options);

  // Sends the request and reads the whole answer.
  rt::Task<Result<Response, HttpError>> send(Request request) const;
  // Sends the request and hands the body to `handler` chunk by chunk.
  rt::Task<Result<ResponseHead, HttpError>> send_streaming(Request request, StreamHandler handler) const;

  // Blocking forms of the two above, for callers already on a blocking
  // thread (never a runtime worker, never the HTTP I/O thread). The transfer
  // itself still runs on the I/O thread; only the caller waits.
  Result<Response, HttpError> send_blocking(const Request& request) const;
  Result<ResponseHead, HttpError> send_streaming_blocking(const Request& request, StreamHandler handler) const;

  const Options& options() const;

  struct Impl;
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qelvarn::net

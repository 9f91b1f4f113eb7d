/*
 * Implements the HTTP client on libcurl: request building and validation, error values with
 * display and debug text, response heads and the transfer machinery. A Request collects headers,
 * body and timeout and keeps its first validation error; make_job turns it into a Job whose easy
 * handle prepare configures, or whose result is that error. Submitted jobs go to the single IoLoop
 * thread, which drives them through a multi handle while on_header and on_write fill the head and
 * body, and finish maps libcurl's code to a result. Completion runs the job's on_done, which
 * either wakes a blocking caller through a promise or posts an asio handler to its executor. Each
 * client owns a share handle for connections, DNS and TLS sessions.
 */
#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

namespace qelvarn::net {

namespace asio = boost::asio;

// ---------------------------------------------------------------------------
// Status texts

const char* canonical_reason(int code) {
  // Standard reason phrases; any code not listed gives nullptr, which status_text and
  // error_for_status treat as having no standard text.
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

// The code followed by its phrase: 404 gives "404 Not Found", while an unlisted 599 gives "599
// <unknown status code>".
std::string status_text(int code) {
  std::string out = std::to_string(code);
  out += ' ';
  const char* reason = canonical_reason(code);
  out += reason ? reason : "<unknown status code>";
  return out;
}

namespace {

// A server's own reason phrase, with control and non-ASCII bytes escaped.
std::string escape_reason(std::string_view s) {
  std::string out;
  // Quotes and backslashes gain a backslash, and bytes from 0x7f up plus control bytes other than
  // newline, CR, tab and NUL become lower-case \xHH, so a phrase byte 0xe9 shows as "\xe9".
  for (unsigned char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\' || c == '"') { out += '\\'; out += static_cast<char>(c); }
    else if (c == 0) out += "\\0";
    else if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

std::string_view kind_name(HttpError::Kind k) {
  switch (k) {
    case HttpError::Kind::Builder: return "Builder";
    case HttpError::Kind::Request: return "Request";
    case HttpError::Kind::Redirect: return "Redirect";
    case HttpError::Kind::Status: return "Status";
    case HttpError::Kind::Body: return "Body";
    case HttpError::Kind::Decode: return "Decode";
    case HttpError::Kind::Upgrade: return "Upgrade";
    case HttpError::Kind::Head: return "Head";
  }
  // Reached only for a Kind value outside the listed enumerators.
  return "Unknown";
}

}  // namespace

// ---------------------------------------------------------------------------
// HttpError

HttpError HttpError::builder(std::string source, std::optional<std::string> url) {
  // Every factory fixes the kind; status() always leaves source empty, which is why debug() prints
  // no source for status errors.
  return HttpError(Kind::Builder, std::move(url), std::move(source));
}
HttpError HttpError::request(std::string url, std::string source) {
  return HttpError(Kind::Request, std::move(url), std::move(source));
}
HttpError HttpError::redirect(std::string url, std::string source) {
  return HttpError(Kind::Redirect, std::move(url), std::move(source));
}
HttpError HttpError::status(int code, std::optional<std::string> server_reason, std::string url) {
  // A status error carries the code and, when error_for_status found one, the server's own phrase
  // instead of a source text.
  HttpError e(Kind::Status, std::move(url), {});
  e.status_ = code;
  e.reason_ = std::move(server_reason);
  return e;
}
HttpError HttpError::body(std::string source) { return HttpError(Kind::Body, std::nullopt, std::move(source)); }
HttpError HttpError::decode(std::string source) { return HttpError(Kind::Decode, std::nullopt, std::move(source)); }
HttpError HttpError::upgrade(std::string source, std::optional<std::string> url) {
  return HttpError(Kind::Upgrade, std::move(url), std::move(source));
}
HttpError HttpError::head(std::string url, std::string source) {
  return HttpError(Kind::Head, std::move(url), std::move(source));
}

// Source, url and detail all pass through utf8_safe_url, so every stored text is valid UTF-8 with
// each stray byte written as %XX.
HttpError::HttpError(Kind kind, std::optional<std::string> url, std::string source)
    : kind_(kind), source_(utf8_safe_url(source)) {
  if (url) url_ = utf8_safe_url(*url);
}

// Returns *this so it chains onto a factory call, as finish does; a second call replaces the
// earlier detail.
HttpError& HttpError::with_detail(std::string detail) {
  detail_ = utf8_safe_url(detail);
  return *this;
}

std::string HttpError::display() const {
  std::string out;
  switch (kind_) {
    case Kind::Builder: out = "builder error"; break;
    case Kind::Request: out = "error sending request"; break;
    case Kind::Redirect: out = "error following redirect"; break;
    case Kind::Status: {
      // Codes from 500 up are server errors and all others client errors. With no own phrase, 503
      // gives "HTTP status server error (503 Service Unavailable)"; with the server phrase "Nope",
      // 404 gives "HTTP status client error (404 Nope)".
      out = status_ >= 500 ? "HTTP status server error (" : "HTTP status client error (";
      if (reason_) {
        out += std::to_string(status_);
        out += ' ';
        out += escape_reason(*reason_);
      } else {
        out += status_text(status_);
      }
      out += ')';
      break;
    }
    case Kind::Body: out = "request or response body error"; break;
    case Kind::Decode: out = "error decoding response body"; break;
    case Kind::Upgrade: out = "error upgrading connection"; break;
    case Kind::Head: out = "invalid HTTP response head"; break;
  }
  if (url_) {
    out += " for url (";
    out += *url_;
    out += ')';
  }
  return out;
}

// Example: a 404 with a URL renders as HttpError { kind: Status(404), url: "..." } with no source
// part.
std::string HttpError::debug() const {
  std::string out = "HttpError { kind: ";
  out += kind_name(kind_);
  if (kind_ == Kind::Status) {
    out += '(';
    out += std::to_string(status_);
    out += ')';
  }
  if (url_) {
    out += ", url: ";
    out += debug_string(*url_);
  }
  if (!source_.empty()) {
    out += ", source: ";
    out += debug_string(source_);
  }
  out += " }";
  return out;
}

// ---------------------------------------------------------------------------
// Request

std::string_view method_name(Method m) {
  switch (m) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
  }
  // Reached only for a Method value outside the listed enumerators.
  return "GET";
}

namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing 0x20 folds ASCII upper case onto lower case, so one range test covers both; the
  // punctuation list completes HTTP's token character set.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// Tab and bytes from 0x80 up are accepted; any other control byte, CR and LF above all, would end
// the header line early, so it is refused.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

Request& Request::header(std::string name, std::string value) {
  // The first builder error sticks: later calls do nothing, and prepare returns the stored error
  // as the job's result before any transfer starts.
  if (error_) return *this;
  if (!valid_header_name(name)) {
    error_ = HttpError::builder("invalid HTTP header name");
    return *this;
  }
  if (!valid_header_value(value)) {
    error_ = HttpError::builder("failed to parse header value");
    return *this;
  }
  // Repeated names are kept in call order; prepare sends each pair as its own header line.
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Request& Request::json_body(std::string json_text) {
  // Only stores the text; prepare adds the application/json content type and sends it as the body
  // for whatever method is set.
  body_ = std::move(json_text);
  return *this;
}

Request& Request::timeout(std::chrono::milliseconds limit) {
  // Overrides the client's Options::timeout for this request only; prepare prefers it when it is
  // set.
  timeout_ = limit;
  return *this;
}

// ---------------------------------------------------------------------------
// ResponseHead

namespace {
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // ASCII-only case fold; bytes outside A to Z must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}
}  // namespace

const std::string* ResponseHead::header(std::string_view name) const {
  // Case-insensitive linear search where the first match wins; the returned pointer refers into
  // headers and stays valid only while that vector is unchanged.
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return &v;
  return nullptr;
}

Status<HttpError> ResponseHead::error_for_status() const {
  // Only 4xx and 5xx fail; 1xx to 3xx and codes from 600 up give Unit.
  if (status >= 400 && status < 600) {
    std::optional<std::string> own;
    const char* standard = canonical_reason(status);
    // A phrase is kept only when it is non-empty and differs from the standard one, or the code
    // has none: "404 Not Found" keeps nothing, so display() uses status_text, while "404 Nope"
    // keeps "Nope".
    if (!reason.empty() && (!standard || reason != standard)) own = reason;
    return Err(HttpError::status(status, std::move(own), url));
  }
  return Unit{};
}


// ---------------------------------------------------------------------------
// UTF-8 safety of addresses

namespace {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t n;
  // lo and hi bound the first continuation byte, refusing overlong forms, surrogates and values
  // past U+10FFFF: after E0 it must be A0 to BF, after ED 80 to 9F, after F0 90 to BF, after F4 80
  // to 8F. C0, C1 and F5 to FF start nothing. Example: E2 82 AC gives 3; E0 80 80 gives 0.
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) n = 2;
  else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;  // no surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is invalid, so a trailing lone E2 is escaped as
  // "%E2".
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  return n;
}

}  // namespace

// Copies each well-formed UTF-8 sequence as it is and replaces every other byte, one at a time,
// with %XX in upper-case hex before resuming at the next byte: "a\xffb" becomes "a%FFb". ASCII,
// '%' included, is copied unchanged, and the output is always valid UTF-8.
std::string utf8_safe_url(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (size_t i = 0; i < url.size();) {
    size_t n = utf8_sequence_length(url, i);
    if (n > 0) {
      out.append(url.substr(i, n));
      i += n;
    } else {
      static const char* hex = "0123456789ABCDEF";
      auto c = static_cast<unsigned char>(url[i]);
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
      ++i;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// HttpClient

namespace {

// Runs curl_global_init once per process, from HttpClient::build or the IoLoop constructor,
// whichever comes first; call_once makes concurrent first callers wait until it has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns a CURLU parse handle; h is null when curl_url fails, which normalise_url checks before use.
struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
};

// Parses and normalises a URL; only http and https are accepted.
Result<std::string, HttpError> normalise_url(const std::string& text) {
  CurlUrl u;
  if (!u.h) return Err(HttpError::builder("out of memory"));
  CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) return Err(HttpError::builder(curl_url_strerror(rc)));
  char* out = nullptr;
  // Rendering the parsed handle back gives libcurl's normalised form of the address, which becomes
  // the job's url and the address on errors.
  if (curl_url_get(u.h, CURLUPART_URL, &out, 0) != CURLUE_OK || !out)
    return Err(HttpError::builder("URL cannot be rendered"));
  std::string url(out);
  curl_free(out);
  char* scheme = nullptr;
  std::string sch;
  if (curl_url_get(u.h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
    sch = scheme;
    curl_free(scheme);
  }
  // A URL with no readable scheme leaves sch empty and is refused like any other scheme.
  if (sch != "http" && sch != "https") return Err(HttpError::builder("URL scheme is not allowed", url));
  return url;
}

bool is_followed_redirect(int status) {
  // The codes that on_header treats as hops libcurl follows, as opposed to final answers.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool wants_body(ReadBody when, int status) {
  switch (when) {
    case ReadBody::Always: return true;
    case ReadBody::IfSuccess: return status >= 200 && status < 300;
    // Outside 400 to 599, so 1xx to 3xx and codes from 600 up keep the body.
    case ReadBody::IfNotError: return status < 400 || status >= 600;
    case ReadBody::Never: return false;
  }
  return true;
}

// Owns a libcurl header list, with copying deleted so only one owner frees it. prepare hands it to
// CURLOPT_HTTPHEADER, so as a Job member it lives as long as the transfer.
struct SList {
  curl_slist* list = nullptr;
  void add(const std::string& s) { list = curl_slist_append(list, s.c_str()); }
  SList() = default;
  SList(const SList&) = delete;
  SList& operator=(const SList&) = delete;
  ~SList() { curl_slist_free_all(list); }
};

}  // namespace

struct HttpClient::Impl {
  Options options;
  // One share handle per client, set up in build and released by the destructor.
  CURLSH* share = nullptr;
  // One mutex per curl_lock_data kind, indexed by its value, so locking the connection cache never
  // waits on DNS or TLS-session locking.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Impl() {
    if (share) curl_share_cleanup(share);
  }

  // The access mode is ignored, so every lock is exclusive; user is the Impl that build registered
  // as share user data.
  static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock_cb(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

namespace {

// One transfer, from its set-up by the caller to its result. Owned jointly by
// the caller and, while it runs, by the I/O loop; only the I/O thread touches
// it between submission and completion.
struct Job {
  std::shared_ptr<HttpClient::Impl> impl;  // keeps the share handle alive
  Request request;
  std::string url;  // the normalised request address
  CURL* easy = nullptr;
  SList headers;
  // Zeroed so that errbuf[0] tells finish whether libcurl wrote a message.
  char errbuf[CURL_ERROR_SIZE] = {0};

  // Response state, filled on the I/O thread.
  ResponseHead head;
  bool saw_status_line = false;  // any status line at all arrived
  bool head_complete = false;    // the final answer's headers have all arrived
  // Set by the first deliver_head, so on_head runs at most once per job.
  bool head_delivered = false;
  bool ended_at_head = false;    // stopped on purpose once the head was in
  // A handler returned false; finish reports an abort instead of the write error libcurl raises
  // for it.
  bool aborted_by_handler = false;
  std::string body;
  std::optional<StreamHandler> stream;

  // Empty until the job ends; set by make_job when prepare fails, by the loop when the handle
  // cannot be added, or from finish.
  std::optional<Result<ResponseHead, HttpError>> result;
  std::function<void()> on_done;  // called once on the I/O thread

  explicit Job(Request r) : request(std::move(r)) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() {
    if (easy) curl_easy_cleanup(easy);
  }

  // After redirects the effective URL is where the head came from; when libcurl cannot give it,
  // the normalised request address is used, and both are made UTF-8 safe.
  void settle_url() {
    char* eff = nullptr;
    if (easy && curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) head.url = utf8_safe_url(eff);
    else head.url = utf8_safe_url(url);
  }

  // The first call settles head.url and offers the head to on_head; a false answer marks the job
  // aborted and returns false, which the callbacks turn into a 0 return that stops libcurl. Later
  // calls return true without calling the handler again.
  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    settle_url();
    if (stream && stream->on_head && !stream->on_head(head)) {
      aborted_by_handler = true;
      return false;
    }
    return true;
  }

  Result<ResponseHead, HttpError> finish(CURLcode rc);
};

// libcurl calls this for every header line, including the status line and closing blank line of
// each interim, redirect and final response, so head is rebuilt per response.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Job*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line: an interim (1xx), a redirect or the final answer.
    t->head = ResponseHead{};
    t->head_complete = false;
    t->saw_status_line = true;
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return n;
    std::string_view rest = line.substr(sp + 1);
    int code = 0;
    // Example: "HTTP/1.1 200 OK" leaves rest "200 OK"; its first three characters parse to 200,
    // and what follows the space after them, "OK", becomes reason. "HTTP/2 204" leaves rest "204",
    // so reason stays empty. A line with no space keeps status 0.
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + std::min<size_t>(3, rest.size()), code);
    if (ec == std::errc{}) t->head.status = code;
    if (rest.size() > 4) t->head.reason = std::string(rest.substr(4));
    return n;
  }
  // A blank line closes one response's head.
  if (line.empty()) {
    int s = t->head.status;
    // A hop libcurl will follow (redirects enabled, a listed code and a Location header) is not
    // the final answer, and neither is a 1xx, so only a final head is completed.
    bool followed = t->impl->options.max_redirects > 0 && is_followed_redirect(s) && t->head.header("location");
    if (s >= 200 && !followed) {
      t->head_complete = true;
      const std::string* length = t->head.header("content-length");
      std::uint64_t len = 0;
      if (length && !length->empty()) {
        auto [p, ec] = std::from_chars(length->data(), length->data() + length->size(), len);
        // The whole value must parse: "1234" sets content_length to 1234, while "12a", an empty
        // value or an overflowing number leaves it unset.
        if (ec == std::errc{} && p == length->data() + length->size()) t->head.content_length = len;
      }
      // The status is known before the body: hand the head on now, and stop
      // here when the body is not wanted.
      if (t->stream) {
        // With a stream the head reaches on_head before any body byte; a 0 return makes libcurl
        // abort the transfer.
        if (!t->deliver_head()) return 0;
      } else if (!wants_body(t->request.read_body_when(), s)) {
        // The URL is settled now because finish returns this head as it is; ended_at_head tells
        // finish that the error libcurl reports for this stop is the intended end.
        t->settle_url();
        t->ended_at_head = true;
        return 0;
      }
    }
    return n;
  }
  // Lines without a colon are skipped; the name is kept as sent and the value trimmed of spaces
  // and tabs at both ends, so "X-A:  b \t" gives ("X-A", "b").
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->head.headers.emplace_back(std::string(name), std::string(value));
  }
  return n;
}

// deliver_head runs first, so the head and its URL are settled before any chunk. Without a stream
// the bytes collect in body; with one each chunk goes to on_chunk, and a false answer aborts
// through a 0 return.
size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Job*>(user);
  size_t n = size * count;
  if (!t->deliver_head()) return 0;
  if (t->stream) {
    if (t->stream->on_chunk && !t->stream->on_chunk(std::string_view(data, n))) {
      t->aborted_by_handler = true;
      return 0;
    }
  } else {
    t->body.append(data, n);
  }
  return n;
}

// Sets up the easy handle of a job; a failure is the job's result.
Status<HttpError> prepare(Job& job) {
  // A stored builder error or a URL that does not normalise fails before any easy handle exists,
  // so such a job holds no libcurl state.
  const Request& req = job.request;
  if (req.error()) return Err(*req.error());
  auto url = normalise_url(req.url());
  if (!url) return Err(std::move(url).error());
  job.url = std::move(url).value();
  job.easy = curl_easy_init();
  if (!job.easy) return Err(HttpError::builder("cannot create a transfer"));
  CURL* h = job.easy;
  const HttpClient::Options& options = job.impl->options;

  // PRIVATE, HEADERDATA and WRITEDATA all hold &job, so the Job must stay at one address while the
  // handle lives; it is created by make_shared and never moved.
  curl_easy_setopt(h, CURLOPT_PRIVATE, &job);
  // Transfers of the same client share connections, DNS results and TLS sessions through this
  // handle.
  curl_easy_setopt(h, CURLOPT_SHARE, job.impl->share);
  curl_easy_setopt(h, CURLOPT_URL, job.url.c_str());
  // Without NOSIGNAL libcurl may use signals for timeouts, which a multithreaded process cannot
  // allow.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, job.errbuf);
  // The first request and every redirect target are limited to http and https, matching
  // normalise_url.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.max_redirects > 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
  } else {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  }
  // A per-request timeout wins over the client's; the clamp keeps a zero or negative limit from
  // becoming libcurl's 0, which means no limit, so 0 ms becomes 1 ms.
  auto limit = req.timeout_override() ? req.timeout_override() : options.timeout;
  if (limit) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(limit->count())));
  if (options.connect_timeout)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max<long>(1, static_cast<long>(options.connect_timeout->count())));
  if (options.receive_buffer > 0) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, options.receive_buffer);
  // A transfer slower than 1 byte per second for stall_timeout's count is aborted; libcurl reads
  // LOW_SPEED_TIME in seconds.
  if (options.stall_timeout) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout->count()));
  }

  // libcurl drops a header written "Name:" with nothing after it, so an empty value is written
  // "Name;", which libcurl sends as an empty header. "Expect:" stops libcurl adding Expect:
  // 100-continue before bodies.
  for (const auto& [k, v] : req.headers()) job.headers.add(v.empty() ? k + ";" : k + ": " + v);
  job.headers.add("Expect:");

  // PUT is a POST with the method name replaced, so its body still comes from POSTFIELDS.
  switch (req.method()) {
    case Method::Get:
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Post:
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      break;
    case Method::Put:
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
      break;
    case Method::Delete:
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
  }
  if (req.body()) {
    const std::string& b = *req.body();
    if (req.method() == Method::Get || req.method() == Method::Delete) {
      // A body on a method that normally has none: send it as given.
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method() == Method::Get ? "GET" : "DELETE");
    }
    // POSTFIELDS does not copy: the pointer refers into job.request's body, which lives as long as
    // the job and so as long as the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, b.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
    job.headers.add("Content-Type: application/json");
  } else if (req.method() == Method::Post || req.method() == Method::Put) {
    // A bodyless POST: an empty body with no content type at all.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    // libcurl adds a form content type to a POST by default; "Content-Type:" with no value removes
    // it.
    job.headers.add("Content-Type:");
  }
  // Set after every append, since appending can change the list's head pointer.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, job.headers.list);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &job);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &job);
  return Unit{};
}

Result<ResponseHead, HttpError> Job::finish(CURLcode rc) {
  const std::string& u = url;
  // detail prefers libcurl's specific message; source always starts with the generic text for rc
  // and appends that message when there is one.
  std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  std::string source = curl_easy_strerror(rc);
  if (errbuf[0]) {
    source += ": ";
    source += errbuf;
  }
  // Checked first: the deliberate stop in on_header makes libcurl report an error, yet the head is
  // the intended result.
  if (ended_at_head) return head;
  if (rc == CURLE_OK) {
    settle_url();
    // Status 0 means no status line could be parsed, so even a successful transfer is an invalid
    // head.
    if (head.status < 100 || head.status > 999)
      return Err(HttpError::head(head.url, "invalid status code in the answer").with_detail("invalid status code"));
    // Delivers any head the callbacks did not; once they did, deliver_head just returns true.
    if (!deliver_head()) return Err(HttpError::body("aborted").with_detail("aborted"));
    return head;
  }
  // A handler's false answer surfaces as a libcurl write error; it is reported as an abort
  // instead.
  if (aborted_by_handler) return Err(HttpError::body("aborted").with_detail("aborted"));
  // Where the failure happened: the address that was being fetched.
  std::string at = u;
  // Head errors name the effective address; request and redirect errors name the normalised
  // request address u.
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
      // head_complete separates a timeout while reading the body (a Body error) from one before
      // the final head arrived (a Request error); both are marked as timeouts.
      if (head_complete) return Err(HttpError::body(source).mark_timeout().with_detail(detail));
      return Err(HttpError::request(u, source).mark_timeout().with_detail(detail));
    default:
      if (head_complete) return Err(HttpError::body(source).with_detail(detail));
      return Err(HttpError::request(u, source).with_detail(detail));
  }
}

// The one I/O thread that drives every transfer of the process through a
// libcurl multi handle. Jobs are handed over through a locked queue and a
// wake-up; completions are reported from this thread through each job's
// on_done.
class IoLoop {
 public:
  static IoLoop& instance() {
    // Never destroyed: transfers may still be finishing while the process
    // exits, and the thread must not outlive its state.
    static IoLoop* loop = new IoLoop();
    return *loop;
  }

  // Callable from any thread; the wake-up ends curl_multi_poll early, so a new job does not wait
  // out the loop's poll timeout.
  void submit(std::shared_ptr<Job> job) {
    {
      std::lock_guard lock(mu_);
      incoming_.push_back(std::move(job));
    }
    curl_multi_wakeup(multi_);
  }

  bool on_loop_thread() const { return std::this_thread::get_id() == thread_id_; }

 private:
  // The thread is detached and run never returns.
  IoLoop() {
    global_init();
    multi_ = curl_multi_init();
    std::thread t([this] { run(); });
    thread_id_ = t.get_id();
    t.detach();
  }

  void run() {
    for (;;) {
      std::vector<std::shared_ptr<Job>> fresh;
      {
        std::lock_guard lock(mu_);
        // Swapping takes every queued job in one short locked step, and the multi handle is
        // touched only on this thread.
        fresh.swap(incoming_);
      }
      for (auto& job : fresh) {
        CURLMcode mc = curl_multi_add_handle(multi_, job->easy);
        if (mc != CURLM_OK) {
          job->result = Err(HttpError::builder(curl_multi_strerror(mc)));
          complete(*job);
          continue;
        }
        // From here until its done message, active_ holds the loop's reference to the job, keyed
        // by easy handle so the message can find it.
        active_.emplace(job->easy, std::move(job));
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
        // Removed from the multi handle before finish, which still reads the easy handle's info;
        // the handle itself is freed when the last Job reference goes.
        curl_multi_remove_handle(multi_, easy);
        job->result = job->finish(rc);
        complete(*job);
      }
      long wait_ms = -1;
      curl_multi_timeout(multi_, &wait_ms);
      // -1 means libcurl has no timer pending; any wait is capped so the loop runs at least once a
      // second. Example: 250 waits 250 ms; -1 or 5000 waits 1000 ms.
      if (wait_ms < 0 || wait_ms > 1000) wait_ms = 1000;
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }
  }

  // on_done is moved out and cleared before the call, so a job completes through it at most once.
  static void complete(Job& job) {
    auto done = std::move(job.on_done);
    job.on_done = nullptr;
    if (done) done();
  }

  CURLM* multi_ = nullptr;
  std::thread::id thread_id_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Job>> incoming_;
  std::unordered_map<CURL*, std::shared_ptr<Job>> active_;
};

// Runs a job on the I/O loop; the handler gets the finished job, on its own
// associated executor.
template <class Token>
auto async_run(std::shared_ptr<Job> job, Token&& token) {
  return asio::async_initiate<Token, void(std::shared_ptr<Job>)>(
      [](auto handler, std::shared_ptr<Job> job) {
        using Handler = decltype(handler);
        // The handler moves into a shared_ptr because std::function needs a copyable callable, and
        // asio handlers such as the one use_awaitable makes may be move-only.
        auto h = std::make_shared<Handler>(std::move(handler));
        // The handler's own executor, with rt::executor() when it has none.
        auto ex = asio::get_associated_executor(*h, rt::executor());
        std::weak_ptr<Job> weak = job;
        job->on_done = [h, ex, weak]() {
          // Posting runs the handler on ex instead of inside on_done's caller, which is the I/O
          // thread for submitted jobs.
          asio::post(ex, [h, j = weak.lock()]() mutable { std::move(*h)(std::move(j)); });
        };
        // A job whose prepare failed already has its result; it completes through the same posting
        // path without reaching the loop.
        if (job->result) {  // failed before it could start
          auto done = std::move(job->on_done);
          done();
          return;
        }
        IoLoop::instance().submit(std::move(job));
      },
      token, std::move(job));
}

std::shared_ptr<Job> make_job(const std::shared_ptr<HttpClient::Impl>& impl, Request request,
                              std::optional<StreamHandler> stream) {
  // make_shared keeps the Job at one address for the pointers prepare hands to libcurl.
  auto job = std::make_shared<Job>(std::move(request));
  job->impl = impl;
  job->stream = std::move(stream);
  // A failed set-up becomes the result, and async_run and run_blocking_job then skip the loop.
  if (auto ok = prepare(*job); !ok) job->result = Err(std::move(ok).error());
  return job;
}

// Waits on the calling thread for a job to finish.
void run_blocking_job(const std::shared_ptr<Job>& job) {
  // The set-up already failed, so there is nothing to wait for.
  if (job->result) return;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The I/O thread sets the promise only after storing the result, so result is filled once wait
  // returns.
  job->on_done = [done] { done->set_value(); };
  IoLoop::instance().submit(job);
  finished.wait();
}

}  // namespace

Result<std::shared_ptr<HttpClient>, HttpError> HttpClient::build(Options options) {
  global_init();
  auto impl = std::make_shared<Impl>();
  impl->options = options;
  impl->share = curl_share_init();
  if (!impl->share) return Err(HttpError::builder("cannot create the connection cache"));
  // Every step must succeed or the client is not built. Lock functions and user data are set
  // before any data kind is shared; the user data is impl.get(), and since each Job holds the
  // Impl, that pointer outlives every transfer using the share.
  bool ok = curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock_cb) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock_cb) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get()) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) return Err(HttpError::builder("cannot configure the connection cache"));
  return std::make_shared<HttpClient>(std::move(impl));
}

const HttpClient::Options& HttpClient::options() const { return impl_->options; }

Result<Response, HttpError> HttpClient::send_blocking(const Request& request) const {
  auto job = make_job(impl_, request, std::nullopt);
  run_blocking_job(job);
  // result is always set here: either prepare failed or run_blocking_job waited for completion.
  if (!*job->result) return Err(std::move(*job->result).error());
  return Response{std::move(*job->result).value(), std::move(job->body)};
}

Result<ResponseHead, HttpError> HttpClient::send_streaming_blocking(const Request& request,
                                                                   StreamHandler handler) const {
  auto job = make_job(impl_, request, std::move(handler));
  run_blocking_job(job);
  return std::move(*job->result);
}

rt::Task<Result<Response, HttpError>> HttpClient::send(Request request) const {
  auto job = make_job(impl_, std::move(request), std::nullopt);
  auto op = async_run(std::move(job), asio::use_awaitable);
  // The coroutine resumes on the handler's executor once the job has finished.
  std::shared_ptr<Job> done = co_await std::move(op);
  if (!*done->result) co_return Err(std::move(*done->result).error());
  co_return Response{std::move(*done->result).value(), std::move(done->body)};
}

rt::Task<Result<ResponseHead, HttpError>> HttpClient::send_streaming(Request request, StreamHandler handler) const {
  auto job = make_job(impl_, std::move(request), std::move(handler));
  auto op = async_run(std::move(job), asio::use_awaitable);
  std::shared_ptr<Job> done = co_await std::move(op);
  // Only the head is returned; body bytes went to the handler's on_chunk.
  co_return std::move(*done->result);
}

}  // namespace qelvarn::net

#include "orchestrator/http_double.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace qelvarn::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// ASCII case-insensitive equality, used for header names. Strings of different length never match.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Empty segments are skipped. Example: "//a///b/" gives {"a", "b"}.
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

// "*" matches any method.
bool method_matches(std::string_view pattern, std::string_view method) {
  return pattern == "*" || pattern == method;
}

// Drops everything from the first '?'.
std::string path_of(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

// A waited websocket send gives up on connections that have not finished within 5 s.
constexpr auto kWsWaitLimit = std::chrono::seconds(5);
// Bytes read per write when streaming a file or blob.
constexpr std::size_t kFileChunk = 64 * 1024;
// A request head that grows past 1 MiB without its blank line ends the connection.
constexpr std::size_t kMaxHead = 1024 * 1024;

}  // namespace

// ---------------------------------------------------------------------------
// RecordedRequest and Reply

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // Returns the value of the first header whose name matches case-insensitively, in the order
  // received.
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  // Counts repeated headers, which header() alone cannot show.
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

std::optional<std::string> RecordedRequest::query_param(std::string_view key) const {
  std::string_view q = query;
  // No percent-decoding is done and the first matching key wins. Example: with "a=1&b&a=2", key
  // "a" gives "1" and key "b" gives an empty string.
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    std::size_t eq = part.find('=');
    std::string_view k = part.substr(0, eq);
    if (k == key) return std::string(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Throws nlohmann's parse error when the body is not JSON.
nlohmann::json RecordedRequest::json() const { return nlohmann::json::parse(body); }

Reply Reply::json(int status, const nlohmann::json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

Reply Reply::empty(int status) {
  Reply r;
  r.status = status;
  return r;
}

// The connection is closed without sending a byte.
Reply Reply::dropped() {
  Reply r;
  r.drop = Drop::before_reply;
  return r;
}

// Sends the head with the full length, then only half the body, then closes.
Reply Reply::cut(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.drop = Drop::mid_body;
  return r;
}

Reply& Reply::with_header(std::string name, std::string value) {
  // Removes any header of the same name in any case first, so the new value replaces it; returns
  // *this for chaining.
  headers.erase(std::remove_if(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }),
                headers.end());
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Sends only the head and then waits until the client gives up.
Reply Reply::stalled(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.drop = Drop::after_head;
  return r;
}

// The bytes go out verbatim, with no status line added, and the connection then closes.
Reply Reply::raw_bytes(std::string bytes) {
  Reply r;
  r.raw = std::move(bytes);
  return r;
}

// pass_through: after the delay, serve_connection decides again without scripts, so the request
// reaches the routes, files or fallback late.
Reply Reply::delayed(std::chrono::milliseconds d) {
  Reply r;
  r.delay = d;
  r.pass_through = true;
  return r;
}

// ---------------------------------------------------------------------------
// Server internals

namespace {

struct WsOp {
  // One queued websocket action. done, when set, is resolved with whether the action succeeded.
  enum Kind { text, texts, binary, ping, close, drop, close_held, close_reset, violation_held } kind = text;
  std::string data;
  // The frames of a texts operation, shared among every connection the batch goes to.
  std::shared_ptr<const std::vector<std::string>> batch;  // kind texts
  // Close code, used by close and the raw close kinds.
  std::uint16_t code = 1000;
  std::shared_ptr<std::promise<bool>> done;
};

// One accepted websocket. Everything but construction happens on the
// connection's strand.
struct WsConn {
  explicit WsConn(beast::tcp_stream stream) : ws(std::move(stream)) {}
  websocket::stream<beast::tcp_stream> ws;
  // queue and writing make drain_ws the only writer: writing is true while a drain coroutine is
  // running.
  std::deque<WsOp> queue;
  bool writing = false;
  // Set once a close or raw end is processed; later operations other than drop then fail.
  bool closing = false;
  // Ended by a raw frame (WsEnd): from then on the connection is only read
  // raw, counting what the peer still sends, until the peer leaves.
  bool held = false;
};

struct ScriptEntry {
  std::string method;
  std::string pattern;
  Reply reply;
  // -1 means the script never runs out; a positive count is decreased on each match.
  int remaining;
};

struct WsRoute {
  std::string pattern;
  // An empty accept function accepts every upgrade on the pattern.
  std::function<bool(const RecordedRequest&)> accept;
};

struct RouteEntry {
  std::string method;
  std::string pattern;
  Handler handler;
};

struct FileRoute {
  std::filesystem::path file;
  // When set, this in-memory blob is served instead of file.
  std::shared_ptr<const std::string> bytes;
  FileOptions options;
  // When set, the entry answers with this reply instead of content.
  std::optional<Reply> redirect;
};

struct Decision {
  enum Kind { reply, file, websocket } kind = reply;
  // Used for kind reply.
  Reply answer;
  // Used for kind file.
  FileRoute file_route;
};

}  // namespace

struct HttpDouble::Impl {
  std::unique_ptr<asio::io_context> ioc;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  std::uint16_t port = 0;

  // Guards every member below; cv is notified when a request is logged, a websocket opens or
  // closes, and on stop.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool stopped = false;
  std::vector<RecordedRequest> log;
  // Gives each logged request its position in arrival order.
  std::uint64_t next_sequence = 0;
  // Counts accepted connections and gives each its id.
  std::uint64_t next_connection = 0;
  std::vector<ScriptEntry> scripts;
  std::vector<RouteEntry> routes;
  std::map<std::string, FileRoute> files;
  std::vector<WsRoute> ws_routes;
  // Open websocket connections per normalized path; entries are removed when a connection ends.
  std::map<std::string, std::vector<std::shared_ptr<WsConn>>> ws_open;
  // Handshakes accepted per path, never decreased.
  std::map<std::string, std::size_t> ws_accepted;
  // Bytes the peer sent after a raw end, per path.
  std::map<std::string, std::size_t> ws_bytes_after_end;
  Handler fallback;

  // Assigns the sequence under the lock, so the caller's copy carries it too, and wakes every
  // waiter.
  void record(RecordedRequest& rec) {
    std::lock_guard lk(mu);
    rec.sequence = next_sequence++;
    log.push_back(rec);
    cv.notify_all();
  }

  // A throwing handler becomes a 500 text reply instead of ending the connection's coroutine.
  static Reply call_handler(const Handler& h, const RecordedRequest& rec) {
    try {
      return h(rec);
    } catch (const std::exception& e) {
      return Reply::text(500, std::string("test double handler threw: ") + e.what());
    }
  }

  Decision decide(const RecordedRequest& rec, bool use_scripts) {
    // Only duplicate slashes are collapsed; the query stays on the request and path_matches strips
    // it.
    const std::string path = normalize_path(rec.path);
    Decision d;
    Handler handler;
    std::optional<WsRoute> ws_route;
    {
      std::lock_guard lk(mu);
      if (use_scripts) {
        // Scripts are tried in the order added; the first whose method and pattern match answers.
        for (auto it = scripts.begin(); it != scripts.end(); ++it) {
          if (!method_matches(it->method, rec.method) || !path_matches(it->pattern, path)) continue;
          d.answer = it->reply;
          // Example: a script added for 2 times answers twice and is erased on the second match. A
          // count of -1 never reaches 0. The iterator is not used after erase because the function
          // returns at once.
          if (it->remaining > 0 && --it->remaining == 0) scripts.erase(it);
          return d;
        }
      }
      // The first matching route wins; only its handler is copied out, to be called after the lock
      // is released.
      for (const auto& r : routes) {
        if (method_matches(r.method, rec.method) && path_matches(r.pattern, path)) {
          handler = r.handler;
          break;
        }
      }
      if (!handler) {
        // File, bytes and redirect entries answer only GET and HEAD, looked up by exact normalized
        // path; other methods fall through.
        if (auto it = files.find(path); it != files.end() && (rec.method == "GET" || rec.method == "HEAD")) {
          if (it->second.redirect) {
            d.answer = *it->second.redirect;
          } else {
            d.kind = Decision::file;
            d.file_route = it->second;
          }
          return d;
        }
        // Websocket routes are considered only when no route or file matched, and only for upgrade
        // requests.
        if (rec.websocket_upgrade) {
          for (const auto& w : ws_routes) {
            if (path_matches(w.pattern, path)) {
              ws_route = w;
              break;
            }
          }
        }
        // Kept even when a websocket route matched, so a rejected upgrade still gets the
        // fallback's answer or 404.
        handler = fallback;
      }
    }
    // accept and the handler run outside the lock: mu is not recursive, so a callback that calls
    // back into the double would otherwise deadlock.
    if (ws_route) {
      bool accepted = true;
      if (ws_route->accept) {
        try {
          accepted = ws_route->accept(rec);
        } catch (const std::exception&) {
          // An accept callback that throws counts as a rejection.
          accepted = false;
        }
      }
      if (accepted) {
        d.kind = Decision::websocket;
        return d;
      }
    }
    if (handler) {
      d.answer = call_handler(handler, rec);
    } else {
      // No route and no fallback.
      d.answer = Reply::empty(404);
    }
    return d;
  }
};

namespace {

using Impl = HttpDouble::Impl;
constexpr auto kToken = asio::use_awaitable;

// Errors are ignored: the socket may already be closed by the peer or by another path.
void close_socket(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream.socket().close(ec);
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  // Zero or negative delays return at once; a timer error just ends the wait early.
  if (d.count() <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(d);
  beast::error_code ec;
  co_await timer.async_wait(asio::redirect_error(kToken, ec));
}

// Returns true when the connection may carry another request.
asio::awaitable<bool> write_reply(beast::tcp_stream& stream, const Reply& r, unsigned version,
                                  bool keep_alive, bool head_request) {
  // Nothing is written; false makes the caller stop reading from this connection.
  if (r.drop == Drop::before_reply) {
    close_socket(stream);
    co_return false;
  }
  beast::error_code ec;
  if (r.raw) {
    co_await asio::async_write(stream, asio::buffer(*r.raw), asio::redirect_error(kToken, ec));
    close_socket(stream);
    co_return false;
  }
  // The reply's close flag turns keep-alive off even when the client asked for it.
  const bool ka = keep_alive && !r.close;
  // Informational, 204 and 304 statuses get neither a body nor a length.
  const bool bodyless = (r.status >= 100 && r.status < 200) || r.status == 204 || r.status == 304;
  // When the reply sets its own length or transfer encoding, none is added, so tests can send
  // lengths that disagree with the body.
  const bool own_length = has_header(r.headers, "Content-Length") || has_header(r.headers, "Transfer-Encoding");

  // Both kinds write only the head through an empty-body message; its length is that of the full
  // body, so the client waits for bytes that never arrive.
  if (r.drop == Drop::mid_body || r.drop == Drop::after_head) {
    http::response<http::empty_body> head;
    head.version(version);
    head.result(static_cast<unsigned>(r.status));
    for (const auto& [k, v] : r.headers) head.insert(k, v);
    if (r.chunked) head.chunked(true);
    else if (!own_length) head.content_length(r.body.size());
    head.keep_alive(ka);
    http::response_serializer<http::empty_body> sr{head};
    co_await http::async_write_header(stream, sr, asio::redirect_error(kToken, ec));
    if (!ec && r.drop == Drop::after_head) {
      // Stall: the body never comes; wait for the client to give up.
      char sink[512];
      while (!ec) co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(kToken, ec));
      close_socket(stream);
      co_return false;
    }
    if (!ec) {
      // Half the body, rounded down. Example: a 10-byte chunked body goes out as "a" size line...
      // no: as "5\r\n", 5 bytes, "\r\n", with no final zero chunk before the close.
      std::string part = r.body.substr(0, r.body.size() / 2);
      if (r.chunked && !part.empty()) {
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", part.size());
        part = size_line + part + "\r\n";
      }
      co_await asio::async_write(stream, asio::buffer(part), asio::redirect_error(kToken, ec));
    }
    close_socket(stream);
    co_return false;
  }

  http::response<http::string_body> res;
  res.version(version);
  res.result(static_cast<unsigned>(r.status));
  for (const auto& [k, v] : r.headers) res.insert(k, v);
  res.keep_alive(ka);
  if (!bodyless) {
    // For HEAD the body is left out while the length below is still that of the full body.
    if (!head_request) res.body() = r.body;
    if (!own_length) {
      if (r.chunked) res.chunked(true);
      else res.content_length(r.body.size());
    }
  }
  co_await http::async_write(stream, res, asio::redirect_error(kToken, ec));
  if (ec) co_return false;
  // Without keep-alive the send side is shut, and false makes the caller close the socket.
  if (!ka) {
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    co_return false;
  }
  co_return true;
}

// Streams a file or blob in pieces; returns true when the connection may go on.
asio::awaitable<bool> write_file(beast::tcp_stream& stream, const FileRoute& route, unsigned version,
                                 bool keep_alive, bool head_request) {
  std::FILE* f = nullptr;
  std::uint64_t size = 0;
  if (route.bytes) {
    size = route.bytes->size();
  } else {
    f = std::fopen(route.file.c_str(), "rb");
    // A file that cannot be opened is answered with an empty 404.
    if (!f) co_return co_await write_reply(stream, Reply::empty(404), version, keep_alive, head_request);
    std::error_code fec;
    size = std::filesystem::file_size(route.file, fec);
  }
  // Closes the file on every return path below.
  struct Closer {
    std::FILE* f;
    ~Closer() {
      if (f) std::fclose(f);
    }
  } closer{f};

  http::response<http::buffer_body> res;
  res.version(version);
  res.result(static_cast<unsigned>(route.options.status));
  res.set(http::field::content_type, route.options.content_type);
  res.keep_alive(keep_alive);
  // Without content_length the response is chunked, and size is not declared.
  if (route.options.content_length) res.content_length(size);
  else res.chunked(true);
  // No data with more set: the serializer's first write then sends only the head.
  res.body().data = nullptr;
  res.body().more = true;
  http::response_serializer<http::buffer_body> sr{res};
  beast::error_code ec;
  co_await http::async_write_header(stream, sr, asio::redirect_error(kToken, ec));
  if (ec) co_return false;
  // A HEAD reply with a chunked head has no end marker, so the connection is reused only when a
  // length was declared.
  if (head_request) co_return keep_alive && route.options.content_length;

  std::vector<char> chunk(kFileChunk);
  std::uint64_t sent = 0;
  for (;;) {
    std::size_t want = chunk.size();
    // drop_after caps the bytes sent. Example: drop_after 100000 sends 65536, then 34464, then
    // asks for 0, which closes the connection before the message ends.
    if (route.options.drop_after) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *route.options.drop_after - sent));
    std::size_t n = 0;
    if (want > 0) {
      if (route.bytes) {
        n = static_cast<std::size_t>(std::min<std::uint64_t>(want, size - sent));
        std::copy_n(route.bytes->data() + sent, n, chunk.data());
      } else {
        n = std::fread(chunk.data(), 1, want, f);
      }
    }
    // 0 bytes means either the cap was reached, which cuts the message short, or the content is
    // done, which ends the message normally.
    if (n == 0) {
      if (route.options.drop_after && sent >= *route.options.drop_after) {
        close_socket(stream);
        co_return false;
      }
      break;
    }
    res.body().data = chunk.data();
    res.body().size = n;
    res.body().more = true;
    co_await http::async_write(stream, sr, asio::redirect_error(kToken, ec));
    // need_buffer is how Beast reports that a body buffer with more set was used up; it is not an
    // error here.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return false;
    sent += n;
  }
  // The final empty write with more false ends the message, including the last chunk when chunked.
  res.body().data = nullptr;
  res.body().size = 0;
  res.body().more = false;
  co_await http::async_write(stream, sr, asio::redirect_error(kToken, ec));
  if (ec) co_return false;
  if (!keep_alive) {
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    co_return false;
  }
  co_return true;
}

// Declared here because enqueue_ws spawns it.
asio::awaitable<void> drain_ws(std::shared_ptr<WsConn> c);

// Encoded frames are gathered up to this size before each socket write.
constexpr std::size_t kWsBatchChunk = 64 * 1024;

// One unmasked, unfragmented text frame.
void append_text_frame(std::string& out, std::string_view text) {
  out += static_cast<char>(0x81);
  const std::uint64_t n = text.size();
  // The length takes 1 byte under 126, 126 plus 2 big-endian bytes up to 65535, else 127 plus 8
  // bytes. Example: 300 bytes give 126, 0x01, 0x2C.
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  out += text;
}

void enqueue_ws(const std::shared_ptr<WsConn>& c, WsOp op) {
  // Posted to the connection's strand, so queue and writing are only ever touched there; the
  // copied shared_ptr keeps the connection alive until then.
  asio::post(c->ws.get_executor(), [c, op = std::move(op)]() mutable {
    c->queue.push_back(std::move(op));
    if (!c->writing) {
      c->writing = true;
      // Starts a drain only when none is running; a running one will reach this operation in
      // order.
      asio::co_spawn(c->ws.get_executor(), drain_ws(c), [](std::exception_ptr) {});
    }
  });
}

asio::awaitable<void> drain_ws(std::shared_ptr<WsConn> c) {
  while (!c->queue.empty()) {
    WsOp op = std::move(c->queue.front());
    c->queue.pop_front();
    beast::error_code ec;
    // After a close or raw end, only drop still acts; everything else resolves as failed.
    if (c->closing && op.kind != WsOp::drop) {
      ec = websocket::error::closed;
    } else {
      switch (op.kind) {
        case WsOp::text:
          c->ws.text(true);
          co_await c->ws.async_write(asio::buffer(op.data), asio::redirect_error(kToken, ec));
          break;
        case WsOp::texts: {
          // Frames encoded here (a server's are unmasked) and written many
          // to a write: one async_write per frame would make this writer,
          // not the peer, the limit of a stream benchmark.
          std::string chunk;
          chunk.reserve(kWsBatchChunk + 1024);
          auto flush = [&]() -> asio::awaitable<void> {
            co_await asio::async_write(beast::get_lowest_layer(c->ws), asio::buffer(chunk),
                                       asio::redirect_error(kToken, ec));
            chunk.clear();
          };
          // A write error stops the batch; frames not yet flushed are not sent.
          for (const auto& t : *op.batch) {
            append_text_frame(chunk, t);
            if (chunk.size() >= kWsBatchChunk) co_await flush();
            if (ec) break;
          }
          if (!ec && !chunk.empty()) co_await flush();
          break;
        }
        case WsOp::binary:
          c->ws.binary(true);
          co_await c->ws.async_write(asio::buffer(op.data), asio::redirect_error(kToken, ec));
          break;
        case WsOp::ping:
          co_await c->ws.async_ping({}, asio::redirect_error(kToken, ec));
          break;
        case WsOp::close: {
          // The closing handshake waits for the peer; run it on its own so
          // that a drop queued afterwards is not held up by it.
          c->closing = true;
          websocket::close_reason reason;
          reason.code = op.code;
          reason.reason = op.data;
          asio::co_spawn(
              c->ws.get_executor(),
              [c, reason]() -> asio::awaitable<void> {
                beast::error_code cec;
                co_await c->ws.async_close(reason, asio::redirect_error(kToken, cec));
                // Ends the pending read too, so the subscriber is dropped.
                close_socket(beast::get_lowest_layer(c->ws));
              },
              [](std::exception_ptr) {});
          break;
        }
        case WsOp::drop:
          close_socket(beast::get_lowest_layer(c->ws));
          break;
        case WsOp::close_held:
        case WsOp::close_reset:
        case WsOp::violation_held: {
          // Written raw, past the websocket layer, whose own read is ended
          // first so that nothing answers the peer any more.
          c->closing = true;
          c->held = true;
          auto& tcp_layer = beast::get_lowest_layer(c->ws);
          // Cancels the pending websocket read, which ends serve_websocket's read loop.
          tcp_layer.cancel();
          std::string frame;
          if (op.kind == WsOp::violation_held) {
            frame = std::string("\x83\x00", 2);  // reserved data opcode
          } else {
            // A close frame with a 2-byte big-endian code. Example: code 1001 gives 0x88, 0x02,
            // 0x03, 0xE9.
            frame = {static_cast<char>(0x88), 2, static_cast<char>(op.code >> 8), static_cast<char>(op.code & 0xFF)};
          }
          co_await asio::async_write(tcp_layer.socket(), asio::buffer(frame), asio::redirect_error(kToken, ec));
          if (op.kind == WsOp::close_reset && !ec) {
            // A short pause before the abortive close; a zero linger makes close send a reset.
            asio::steady_timer wait(c->ws.get_executor(), std::chrono::milliseconds(50));
            beast::error_code wec;
            co_await wait.async_wait(asio::redirect_error(kToken, wec));
            beast::error_code lec;
            tcp_layer.socket().set_option(asio::socket_base::linger(true, 0), lec);
            tcp_layer.socket().close(lec);  // a reset, not an orderly end
          }
          break;
        }
      }
    }
    // Resolved after each operation, so a waiting send_ws sees which connections succeeded.
    if (op.done) op.done->set_value(!ec);
  }
  // Reset on the strand, where enqueue_ws checks it, so no operation is left queued without a
  // drain.
  c->writing = false;
}

asio::awaitable<void> serve_websocket(Impl* impl, beast::tcp_stream stream,
                                      http::request<http::string_body> req, std::string path) {
  // The tcp_stream's own deadline is removed; the websocket timeout set next is used instead.
  stream.expires_never();
  auto conn = std::make_shared<WsConn>(std::move(stream));
  // 30 s for the handshake, no idle timeout, and no keep-alive pings from the server.
  conn->ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
  beast::error_code ec;
  // Completes the handshake with the request already read by serve_connection.
  co_await conn->ws.async_accept(req, asio::redirect_error(kToken, ec));
  if (ec) co_return;
  {
    std::lock_guard lk(impl->mu);
    // Only an accepted connection is listed and counted, and waiters on subscriber counts are
    // woken.
    impl->ws_open[path].push_back(conn);
    ++impl->ws_accepted[path];
    impl->cv.notify_all();
  }
  beast::flat_buffer buf;
  for (;;) {
    // Incoming messages are read and discarded; any error or close ends the loop.
    co_await conn->ws.async_read(buf, asio::redirect_error(kToken, ec));
    if (ec) break;
    buf.consume(buf.size());
  }
  if (conn->held) {
    // Kept open after a raw end: read on without answering until the peer
    // (or a reset) ends the connection.
    char sink[4096];
    for (;;) {
      std::size_t n = co_await beast::get_lowest_layer(conn->ws).socket().async_read_some(
          asio::buffer(sink), asio::redirect_error(kToken, ec));
      // Bytes are counted even when the read that returned them also reports an error.
      if (n > 0) {
        std::lock_guard lk(impl->mu);
        impl->ws_bytes_after_end[path] += n;
      }
      if (ec) break;
    }
  }
  {
    std::lock_guard lk(impl->mu);
    // Unlisting the connection makes later sends skip it and wakes subscriber waiters.
    auto& v = impl->ws_open[path];
    v.erase(std::remove(v.begin(), v.end(), conn), v.end());
    impl->cv.notify_all();
  }
  close_socket(beast::get_lowest_layer(conn->ws));
}

// Header lines exactly as sent (Beast's field container groups repeated
// names, so the raw head is split here to keep the original order).
HeaderList parse_raw_headers(std::string_view head) {
  // The request line is skipped, and parsing stops at the first empty line or the end of the head.
  HeaderList out;
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos) {
    pos += 2;
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos || end == pos) break;
    std::string_view line = head.substr(pos, end - pos);
    std::size_t colon = line.find(':');
    // Lines without a colon are dropped. Spaces and tabs around the value are trimmed, e.g. "X-A:
    // v " gives ("X-A", "v").
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      out.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    pos = end;
  }
  return out;
}

RecordedRequest make_record(const http::request<http::string_body>& req, std::string_view raw_head,
                            std::uint64_t conn) {
  RecordedRequest rec;
  rec.connection = conn;
  rec.method = std::string(req.method_string());
  rec.target = std::string(req.target());
  // path keeps duplicate slashes; matching normalizes later, so tests still see the path as sent.
  rec.path = path_of(rec.target);
  if (auto q = rec.target.find('?'); q != std::string::npos) rec.query = rec.target.substr(q + 1);
  rec.headers = parse_raw_headers(raw_head);
  rec.body = req.body();
  rec.websocket_upgrade = websocket::is_upgrade(req);
  return rec;
}

// One request per loop iteration, for keep-alive connections; ends when a reply says the
// connection may not go on or on any read error.
asio::awaitable<void> serve_connection(Impl* impl, tcp::socket socket, std::uint64_t conn) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // Each request gets a fresh parser, with a 1 MiB head limit and a 2 GiB body limit.
    parser.header_limit(1024 * 1024);
    parser.body_limit(std::uint64_t{1} << 31);
    beast::error_code ec;
    // Gather the whole head first so that its raw bytes can be recorded.
    std::size_t head_end = std::string_view::npos;
    for (;;) {
      // The head is searched in the buffer without consuming it, so the parser below reads the
      // same bytes again.
      std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
      if (std::size_t p = seen.find("\r\n\r\n"); p != std::string_view::npos) {
        head_end = p + 4;
        break;
      }
      if (buffer.size() > kMaxHead) break;
      std::size_t n = co_await stream.async_read_some(buffer.prepare(8192), asio::redirect_error(kToken, ec));
      if (ec) break;
      buffer.commit(n);
    }
    if (head_end == std::string_view::npos) break;
    const std::string raw_head(static_cast<const char*>(buffer.data().data()), head_end);
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(kToken, ec));
    if (ec) break;
    if (auto expect = parser.get().find(http::field::expect);
        expect != parser.get().end() && iequals(expect->value(), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await asio::async_write(stream, asio::buffer(kContinue.data(), kContinue.size()),
                                 asio::redirect_error(kToken, ec));
      if (ec) break;
    }
    if (!parser.is_done()) {
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(kToken, ec));
      if (ec) break;
    }
    http::request<http::string_body> req = parser.release();
    RecordedRequest rec = make_record(req, raw_head, conn);
    // Recorded before any reply is chosen or delayed, so waiters see the request at once.
    impl->record(rec);

    Decision d = impl->decide(rec, true);
    // A delayed pass-through is slept out, then decided again without scripts, so the same script
    // cannot answer twice.
    if (d.kind == Decision::reply && d.answer.pass_through) {
      co_await sleep_for(d.answer.delay);
      d = impl->decide(rec, false);
    }
    const bool head = rec.method == "HEAD";
    bool go_on = false;
    switch (d.kind) {
      case Decision::reply:
        // The delay of the reply that will be written; 0 for most replies.
        co_await sleep_for(d.answer.delay);
        go_on = co_await write_reply(stream, d.answer, req.version(), req.keep_alive(), head);
        break;
      case Decision::file:
        go_on = co_await write_file(stream, d.file_route, req.version(), req.keep_alive(), head);
        break;
      case Decision::websocket:
        // The stream moves into the websocket session, which closes it itself; this coroutine then
        // ends.
        co_await serve_websocket(impl, std::move(stream), std::move(req),
                                 HttpDouble::normalize_path(rec.path));
        co_return;
    }
    if (!go_on) break;
  }
  close_socket(stream);
}

asio::awaitable<void> accept_loop(Impl* impl) {
  for (;;) {
    // Each accepted socket gets its own strand, so all work on one connection runs in order while
    // connections run in parallel on the pool.
    tcp::socket socket(asio::make_strand(*impl->ioc));
    beast::error_code ec;
    co_await impl->acceptor->async_accept(socket, asio::redirect_error(kToken, ec));
    // A cancelled accept or a closed acceptor ends the loop; other accept errors just retry.
    if (ec == asio::error::operation_aborted || !impl->acceptor->is_open()) co_return;
    if (ec) continue;
    std::uint64_t id;
    {
      std::lock_guard lk(impl->mu);
      // Ids follow accept order, starting at 0.
      id = impl->next_connection++;
    }
    auto ex = socket.get_executor();
    asio::co_spawn(ex, serve_connection(impl, std::move(socket), id), [](std::exception_ptr) {});
  }
}

std::size_t send_ws(Impl& impl, std::string_view path, WsOp::Kind kind, std::string data,
                    std::uint16_t code = 1000, bool wait = true,
                    std::shared_ptr<const std::vector<std::string>> batch = nullptr) {
  // The list is copied under the lock and the operations are queued without it.
  std::vector<std::shared_ptr<WsConn>> conns;
  {
    std::lock_guard lk(impl.mu);
    // After stop nothing is sent and 0 is returned.
    if (impl.stopped) return 0;
    if (auto it = impl.ws_open.find(HttpDouble::normalize_path(path)); it != impl.ws_open.end()) conns = it->second;
  }
  std::vector<std::future<bool>> done;
  for (const auto& c : conns) {
    WsOp op;
    op.kind = kind;
    op.data = data;
    op.code = code;
    op.batch = batch;
    if (wait) {
      op.done = std::make_shared<std::promise<bool>>();
      done.push_back(op.done->get_future());
    }
    enqueue_ws(c, std::move(op));
  }
  // Without waiting, returns how many connections the operation was queued to, not how many
  // received it.
  if (!wait) return conns.size();
  std::size_t ok = 0;
  // One deadline shared by all connections, so a waited send blocks at most about 5 s in total.
  const auto deadline = std::chrono::steady_clock::now() + kWsWaitLimit;
  for (auto& f : done) {
    if (f.wait_until(deadline) != std::future_status::ready) continue;
    try {
      // A future broken because its operation was destroyed unsent counts as a failure.
      if (f.get()) ++ok;
    } catch (const std::future_error&) {
    }
  }
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// HttpDouble

HttpDouble::HttpDouble() : impl_(std::make_shared<Impl>()) {
  // The context's concurrency hint matches the three threads that run it.
  constexpr int kThreads = 3;
  impl_->ioc = std::make_unique<asio::io_context>(kThreads);
  impl_->acceptor = std::make_unique<tcp::acceptor>(*impl_->ioc);
  // Port 0 lets the system pick a free port, read back into impl_->port.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor->open(ep.protocol());
  impl_->acceptor->set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor->bind(ep);
  impl_->acceptor->listen(asio::socket_base::max_listen_connections);
  impl_->port = impl_->acceptor->local_endpoint().port();
  // The accept loop is spawned before the threads start, so it is queued when they begin running.
  asio::co_spawn(*impl_->ioc, accept_loop(impl_.get()), [](std::exception_ptr) {});
  for (int i = 0; i < kThreads; ++i) impl_->threads.emplace_back([ioc = impl_->ioc.get()] { ioc->run(); });
}

// Stops the server if the caller has not already done so.
HttpDouble::~HttpDouble() { stop(); }

void HttpDouble::stop() {
  {
    std::lock_guard lk(impl_->mu);
    // stopped makes stop idempotent and makes send_ws return 0 afterwards.
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  // Stopping the context lets the three run() calls return so the threads can be joined.
  impl_->ioc->stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  {
    std::lock_guard lk(impl_->mu);
    // Releases the connection references held for sending.
    impl_->ws_open.clear();
  }
  impl_->acceptor.reset();
  // Destroying the context destroys the suspended connection coroutines and
  // with them their sockets.
  impl_->ioc.reset();
  // Wakes waiters; wait_for_request checks stopped and returns empty, the other waits rely on
  // their own timeouts.
  impl_->cv.notify_all();
}

std::uint16_t HttpDouble::port() const { return impl_->port; }

std::string HttpDouble::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void HttpDouble::script(std::string method, std::string pattern, Reply reply, int times) {
  // A count of 0 adds nothing; any negative count means the script never runs out.
  if (times == 0) return;
  std::lock_guard lk(impl_->mu);
  // Appended, so earlier scripts matching the same request answer first.
  impl_->scripts.push_back({std::move(method), std::move(pattern), std::move(reply), times < 0 ? -1 : times});
}

void HttpDouble::clear_scripts() {
  std::lock_guard lk(impl_->mu);
  impl_->scripts.clear();
}

void HttpDouble::route(std::string method, std::string pattern, Handler handler) {
  std::lock_guard lk(impl_->mu);
  // Appended; the first route added that matches a request is the one used.
  impl_->routes.push_back({std::move(method), std::move(pattern), std::move(handler)});
}

void HttpDouble::serve_file(std::string path, std::filesystem::path file, FileOptions options) {
  std::lock_guard lk(impl_->mu);
  // Replaces any entry for the same normalized path; the file is opened anew on each request.
  impl_->files[normalize_path(path)] = FileRoute{std::move(file), nullptr, std::move(options), std::nullopt};
}

void HttpDouble::serve_bytes(std::string path, std::string bytes, FileOptions options) {
  std::lock_guard lk(impl_->mu);
  // The bytes stay in memory, shared by concurrent requests for the path.
  impl_->files[normalize_path(path)] =
      FileRoute{{}, std::make_shared<const std::string>(std::move(bytes)), std::move(options), std::nullopt};
}

void HttpDouble::redirect(std::string path, std::string location, int status) {
  std::lock_guard lk(impl_->mu);
  FileRoute r;
  // Stored in the files table, so it answers only GET and HEAD and replaces any file served at the
  // path.
  r.redirect = Reply::empty(status).with_header("Location", std::move(location));
  impl_->files[normalize_path(path)] = std::move(r);
}

std::vector<RecordedRequest> HttpDouble::requests() const {
  std::lock_guard lk(impl_->mu);
  // A copy, taken under the lock.
  return impl_->log;
}

std::vector<RecordedRequest> HttpDouble::requests(std::string_view method, std::string_view pattern) const {
  std::lock_guard lk(impl_->mu);
  std::vector<RecordedRequest> out;
  // Patterns match the normalized path, as in decide.
  for (const auto& r : impl_->log)
    if (method_matches(method, r.method) && path_matches(pattern, normalize_path(r.path))) out.push_back(r);
  return out;
}

std::size_t HttpDouble::request_count() const {
  std::lock_guard lk(impl_->mu);
  return impl_->log.size();
}

void HttpDouble::clear_requests() {
  std::lock_guard lk(impl_->mu);
  impl_->log.clear();
}

std::optional<RecordedRequest> HttpDouble::wait_for_request(std::string_view method, std::string_view pattern,
                                                            std::chrono::milliseconds timeout) const {
  std::unique_lock lk(impl_->mu);
  std::optional<RecordedRequest> found;
  // Returns the earliest matching request in the log, including requests logged before the call;
  // empty on timeout or after stop.
  impl_->cv.wait_for(lk, timeout, [&] {
    for (const auto& r : impl_->log) {
      if (method_matches(method, r.method) && path_matches(pattern, normalize_path(r.path))) {
        found = r;
        return true;
      }
    }
    return impl_->stopped;
  });
  return found;
}

bool HttpDouble::wait_for_request_count(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(impl_->mu);
  // True once the log holds at least n requests, counting any logged before the call.
  return impl_->cv.wait_for(lk, timeout, [&] { return impl_->log.size() >= n; });
}

std::size_t HttpDouble::connection_count() const {
  std::lock_guard lk(impl_->mu);
  // Counts every connection accepted so far, not those still open.
  return impl_->next_connection;
}

void HttpDouble::accept_websockets(std::string pattern, std::function<bool(const RecordedRequest&)> accept) {
  std::lock_guard lk(impl_->mu);
  // Appended; the first pattern that matches an upgrade is used.
  impl_->ws_routes.push_back({std::move(pattern), std::move(accept)});
}

void HttpDouble::post_ws_text(std::string_view path, std::string text) {
  // Fire and forget: the text is queued to every open connection on the path without waiting.
  send_ws(*impl_, path, WsOp::text, std::move(text), 1000, false);
}

void HttpDouble::post_ws_texts(std::string_view path, std::vector<std::string> texts) {
  // The whole batch goes to each connection as one operation, written many frames per socket
  // write.
  send_ws(*impl_, path, WsOp::texts, {}, 1000, false,
          std::make_shared<const std::vector<std::string>>(std::move(texts)));
}

void HttpDouble::post_ws_close(std::string_view path, std::uint16_t code) {
  // Starts the closing handshake on every connection without waiting for it.
  send_ws(*impl_, path, WsOp::close, {}, code, false);
}

std::size_t HttpDouble::ws_send_text(std::string_view path, std::string text) {
  // Waits up to 5 s and returns how many connections the text was written to.
  return send_ws(*impl_, path, WsOp::text, std::move(text));
}

std::size_t HttpDouble::ws_send_binary(std::string_view path, std::string bytes) {
  return send_ws(*impl_, path, WsOp::binary, std::move(bytes));
}

std::size_t HttpDouble::ws_ping(std::string_view path) { return send_ws(*impl_, path, WsOp::ping, {}); }

std::size_t HttpDouble::ws_close(std::string_view path, std::uint16_t code, std::string reason) {
  return send_ws(*impl_, path, WsOp::close, std::move(reason), code);
}

// Closes the sockets without a websocket close frame.
std::size_t HttpDouble::ws_drop(std::string_view path) { return send_ws(*impl_, path, WsOp::drop, {}); }

std::size_t HttpDouble::ws_end(std::string_view path, WsEnd how, std::uint16_t code) {
  // violation_held covers every WsEnd value other than the two close kinds.
  WsOp::Kind kind = how == WsEnd::close_held    ? WsOp::close_held
                    : how == WsEnd::close_reset ? WsOp::close_reset
                                                : WsOp::violation_held;
  return send_ws(*impl_, path, kind, {}, code);
}

std::size_t HttpDouble::ws_bytes_after_end(std::string_view path) const {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->ws_bytes_after_end.find(normalize_path(path));
  // 0 when nothing arrived after a raw end on this path.
  return it == impl_->ws_bytes_after_end.end() ? 0 : it->second;
}

std::size_t HttpDouble::ws_subscribers(std::string_view path) const {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->ws_open.find(normalize_path(path));
  // Connections open now, not handshakes ever accepted.
  return it == impl_->ws_open.end() ? 0 : it->second.size();
}

std::size_t HttpDouble::ws_handshakes(std::string_view path) const {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->ws_accepted.find(normalize_path(path));
  // Cumulative accepted handshakes on the path, counted even after those connections ended.
  return it == impl_->ws_accepted.end() ? 0 : it->second;
}

bool HttpDouble::wait_for_ws_subscribers(std::string_view path, std::size_t n,
                                         std::chrono::milliseconds timeout) const {
  const std::string p = normalize_path(path);
  std::unique_lock lk(impl_->mu);
  // True as soon as at least n connections are open on the path, false on timeout.
  return impl_->cv.wait_for(lk, timeout, [&] {
    auto it = impl_->ws_open.find(p);
    return (it == impl_->ws_open.end() ? 0 : it->second.size()) >= n;
  });
}

std::vector<RecordedRequest> HttpDouble::ws_handshake_requests(std::string_view path) const {
  const std::string p = normalize_path(path);
  std::lock_guard lk(impl_->mu);
  std::vector<RecordedRequest> out;
  // Every logged upgrade request to the path, accepted or rejected.
  for (const auto& r : impl_->log)
    if (r.websocket_upgrade && normalize_path(r.path) == p) out.push_back(r);
  return out;
}

std::string HttpDouble::normalize_path(std::string_view path) {
  // Only runs of slashes are collapsed; a trailing slash and any query are kept. Example:
  // "//api///rooms/" gives "/api/rooms/".
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

bool HttpDouble::path_matches(std::string_view pattern, std::string_view path) {
  const std::string plain = path_of(path);
  auto pat = split_segments(pattern);
  auto segs = split_segments(plain);
  std::size_t i = 0;
  for (; i < pat.size(); ++i) {
    if (pat[i] == "**" && i + 1 == pat.size()) return true;
    if (i >= segs.size()) return false;
    if (pat[i] != "*" && pat[i] != segs[i]) return false;
  }
  // Every path segment must be used up, so a longer path does not match a shorter pattern.
  return i == segs.size();
}

void HttpDouble::set_fallback(Handler handler) {
  std::lock_guard lk(impl_->mu);
  // Used when no script, route, file or accepted websocket matches; when empty, such requests get
  // 404.
  impl_->fallback = std::move(handler);
}

}  // namespace qelvarn::testing

#pragma once
// A scriptable HTTP/1.1 and websocket server on 127.0.0.1 for tests.
//
// One HttpDouble listens on an ephemeral port from construction until stop()
// (or destruction) and serves every connection on a small pool of its own
// threads; connections are kept alive as long as the client asks for it.
// It records every request it reads (method, raw target, headers as received,
// exact body bytes) and answers, in this order of precedence:
//   1. a scripted reply queued with script() for that method and path,
//   2. a handler installed with route(),
//   3. a file, byte blob or redirect registered with serve_file()/serve_bytes()/redirect(),
//   4. a websocket upgrade, when the path was opened with accept_websockets(),
//   5. the fallback handler of a subclass (the orchestrator or tooltip stand-in),
//   6. otherwise 404 with an empty body.
//
// Paths are matched after collapsing repeated slashes ("//v1/x" matches
// "/v1/x"); the recorded target keeps the raw form. Patterns are split on "/":
// "*" matches exactly one segment, a final "**" matches any remainder. The
// query string never takes part in matching. Method "*" matches any method.
//
// Thread safety: every public method may be called from any test thread while
// the server runs. Never call the blocking websocket methods from inside a
// handler (they wait for the server's own threads).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qelvarn::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::uint64_t sequence = 0;    // 0-based order of arrival on this server
  std::uint64_t connection = 0;  // id of the TCP connection that carried it
  std::string method;
  std::string target;  // request target exactly as received
  std::string path;    // target up to the first '?', raw
  std::string query;   // after the first '?', raw, empty when none
  HeaderList headers;  // names and values as received, in order
  std::string body;    // body bytes exactly as received (after de-chunking)
  bool websocket_upgrade = false;

  // First header with that name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
  // Raw (not percent-decoded) value of the first query parameter `key`.
  std::optional<std::string> query_param(std::string_view key) const;
  // The body parsed as JSON; throws nlohmann::json::parse_error when it is not.
  nlohmann::json json() const;
};

enum class Drop {
  none,
  before_reply,  // read the request, then close the connection without answering
  mid_body,      // send the head (with the full Content-Length) and half the body, then close
  after_head,    // send the head (with the full Content-Length), then nothing until the client leaves
};
// With mid_body and after_head, a Content-Length header set on the reply is
// sent as it is (a head that promises more than will ever come).

// Hostile ends of a websocket, written raw past the websocket layer.
enum class WsEnd {
  close_held,      // a close frame, then the connection kept open, nothing answered
  close_reset,     // a close frame, then a reset 50 ms later (the peer's answer never read)
  violation_held,  // a frame with a reserved opcode, then the connection kept open
};

// One answer. Content-Length is set from the body unless `chunked` is true.
struct Reply {
  int status = 200;
  std::string body;
  HeaderList headers;
  std::chrono::milliseconds delay{0};  // wait this long before answering (or dropping)
  Drop drop = Drop::none;
  bool chunked = false;       // chunked transfer coding, no Content-Length
  bool close = false;         // answer with "Connection: close" and close afterwards
  bool pass_through = false;  // only wait `delay`, then answer as if not scripted
  // Sent verbatim instead of an HTTP answer (status, headers and body are
  // ignored), then the connection is closed.
  std::optional<std::string> raw;

  static Reply json(int status, const nlohmann::json& body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply empty(int status);
  static Reply dropped();                       // Drop::before_reply
  static Reply cut(int status, std::string body);  // Drop::mid_body
  static Reply delayed(std::chrono::milliseconds d);  // pass_through after a delay
  static Reply stalled(int status, std::string body);  // Drop::after_head
  static Reply raw_bytes(std::string bytes);

  Reply& after(std::chrono::milliseconds d) {
    delay = d;
    return *this;
  }
  // Sets a header, replacing any of the same name (add to `headers`
  // directly to send a name twice).
  Reply& with_header(std::string name, std::string value);
};

inline constexpr int kAlways = -1;

struct FileOptions {
  bool content_length = true;               // false: chunked, no Content-Length
  std::optional<std::uint64_t> drop_after;  // close the connection after this many body bytes
  std::string content_type = "application/octet-stream";
  int status = 200;
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class HttpDouble {
 public:
  HttpDouble();
  virtual ~HttpDouble();
  HttpDouble(const HttpDouble&) = delete;
  HttpDouble& operator=(const HttpDouble&) = delete;

  // Stops accepting, closes every connection and joins the server threads.
  // Idempotent; the destructor calls it.
  void stop();

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // --- scripting ---------------------------------------------------------
  // Answers the next `times` requests matching method and pattern with
  // `reply` (kAlways: every one until clear_scripts()). Scripts for the same
  // route are used in the order they were added.
  void script(std::string method, std::string pattern, Reply reply, int times = 1);
  void clear_scripts();
  // A persistent handler for a route, consulted after the scripts.
  void route(std::string method, std::string pattern, Handler handler);

  // --- downloads ---------------------------------------------------------
  // Streams a file from disk at GET `path` (read in pieces, never whole).
  void serve_file(std::string path, std::filesystem::path file, FileOptions options = {});
  void serve_bytes(std::string path, std::string bytes, FileOptions options = {});
  void redirect(std::string path, std::string location, int status = 302);

  // --- recording ---------------------------------------------------------
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view pattern) const;
  std::size_t request_count() const;
  void clear_requests();
  // Waits until a recorded request (already present or arriving) matches.
  std::optional<RecordedRequest> wait_for_request(
      std::string_view method, std::string_view pattern,
      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool wait_for_request_count(std::size_t n,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::size_t connection_count() const;  // TCP connections accepted so far

  // --- websockets --------------------------------------------------------
  // Accept upgrade requests whose path matches `pattern` (and, when given,
  // for which `accept` returns true; otherwise the request goes on to the
  // fallback handler like any other). `accept` runs on a server thread.
  void accept_websockets(std::string pattern,
                         std::function<bool(const RecordedRequest&)> accept = {});
  // Each sends to every open websocket of that path (slashes collapsed) and
  // waits until the frame is written; returns how many connections got it.
  std::size_t ws_send_text(std::string_view path, std::string text);
  std::size_t ws_send_binary(std::string_view path, std::string bytes);
  std::size_t ws_ping(std::string_view path);
  // Starts the closing handshake with a close frame (code, reason).
  std::size_t ws_close(std::string_view path, std::uint16_t code = 1000, std::string reason = {});
  // Drops the TCP connections abruptly (no close frame).
  std::size_t ws_drop(std::string_view path);
  // Ends them the hostile way `how` says (code: of the close frame).
  std::size_t ws_end(std::string_view path, WsEnd how, std::uint16_t code = 1000);
  // Bytes the peers sent on that path after such an end (summed over every
  // connection, counted until each connection ends).
  std::size_t ws_bytes_after_end(std::string_view path) const;
  std::size_t ws_subscribers(std::string_view path) const;
  std::size_t ws_handshakes(std::string_view path) const;  // upgrades accepted so far
  bool wait_for_ws_subscribers(std::string_view path, std::size_t n,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Handshake requests seen for that path (accepted or refused by a script).
  std::vector<RecordedRequest> ws_handshake_requests(std::string_view path) const;

  // Collapses repeated slashes of a path.
  static std::string normalize_path(std::string_view path);
  static bool path_matches(std::string_view pattern, std::string_view path);

 protected:
  // Called for requests nothing else answered; runs on a server thread.
  void set_fallback(Handler handler);
  // Non-blocking forms of ws_send_text/ws_close for use inside handlers.
  void post_ws_text(std::string_view path, std::string text);
  void post_ws_close(std::string_view path, std::uint16_t code = 1000);
  // Queues text frames to every open websocket of that path without waiting:
  // one hand-over to the connection, then the frames are written back to
  // back, in order, many to a socket write. For streams to a peer that sends
  // nothing meanwhile (a ping or close from it would be answered between
  // two of those writes, so in the middle of a frame).
  void post_ws_texts(std::string_view path, std::vector<std::string> texts);

 public:
  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qelvarn::testing

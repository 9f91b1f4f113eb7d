#pragma once
// A websocket client for listening to a server's stream (Boost.Beast on the
// task runtime; no thread of its own).
//
// connect() takes a ws:// or wss:// address: name resolution, TCP (with
// keep-alive on, so a peer that vanished silently ends the stream with an
// error), for wss TLS that accepts only certificates chaining to the
// system's roots, checks the host name and sends it as SNI, then the opening
// handshake with only its own headers (Host, Connection, Upgrade,
// Sec-WebSocket-Version, Sec-WebSocket-Key). A reply other than 101 is a
// connect failure. No time limit is set on any step.
//
// next() yields the next text message; binary messages are skipped, pings
// are answered by the client itself (pongs are all it ever sends). A close
// frame from the server, with any code, ends the stream normally
// (Kind::Closed) at once: no close frame goes back and the end of the
// connection is not awaited. Everything else that ends the connection
// (reset, EOF without a close frame, protocol violation, text that is not
// UTF-8, a message over the size limit) is an error, also reported at once
// and without a close frame. After the end, close_now() drops the connection.
//
// Threading: create the socket on an executor (a strand for a multi-threaded
// runtime) and call every member, close_now() included, on that executor.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "runtime/runtime.h"

namespace qelvarn::net {

class WsError {
 public:
  explicit WsError(std::string text) : text_(std::move(text)) {}
  const std::string& display() const { return text_; }

 private:
  std::string text_;
};

struct WsMessage {
  enum class Kind { Text, Closed };
  Kind kind = Kind::Text;
  std::string text;  // the message (Kind::Text)
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;

  static std::shared_ptr<WebSocket> create(rt::asio::any_io_executor executor);

  // Connects and performs the opening handshake; at most once per socket.
  virtual rt::Task<Status<WsError>> connect(std::string url) = 0;
  // The next text message, or the normal end of the stream, or the error
  // that ended it. Call only after a successful connect, one at a time.
  virtual rt::Task<Result<WsMessage, WsError>> next() = 0;
  // Ends the connection at once: a pending connect or next() completes with
  // an error. Sends nothing. Safe to call at any time, more than once.
  virtual void close_now() = 0;
  // The TCP socket's system handle (a descriptor or a socket handle), or -1
  // before the connection exists.
  virtual std::intptr_t native_handle() const = 0;
};

}  // namespace qelvarn::net

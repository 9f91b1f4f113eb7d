#include "net/websocket.h"

#include <openssl/ssl.h>

#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <charconv>
#include <optional>

#include "net/http.h"
#include "platform/socket_options.h"
#include "platform/tls_roots.h"

namespace qelvarn::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// What the listening side learns from the frames it refused to send.
struct ListenState {
  // The close code of a close frame the stream wanted to send (the echo of
  // the peer's close, or the answer to a protocol failure), 0 when none.
  std::uint16_t refused_close = 0;
  bool closed_by_peer = false;  // a close frame arrived from the peer
};

const boost::system::error_code kListenOnly =
    boost::system::errc::make_error_code(boost::system::errc::operation_not_permitted);

// The layer below the websocket framing: passes everything through except a
// close frame, which it refuses to send (the write fails at once, sending
// nothing). So a close from the peer, or a protocol failure, ends the read
// at once instead of starting a closing handshake that a peer keeping the
// connection open would never complete. Pongs (answers to pings) go out.
template <class Next>
class ListenOnly {
 public:
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit ListenOnly(ListenState* state, Args&&... args) : state_(state), next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return next_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    if (auto code = close_frame_code(buffers)) {
      state_->refused_close = *code;
      return asio::async_initiate<Handler, void(boost::system::error_code, std::size_t)>(
          [](auto h, executor_type ex) { asio::post(ex, asio::append(std::move(h), kListenOnly, std::size_t{0})); },
          handler, get_executor());
    }
    return next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  // A whole masked close frame (as the client side writes it in one piece):
  // its code, 1005 when it carries none.
  template <class Buffers>
  static std::optional<std::uint16_t> close_frame_code(const Buffers& buffers) {
    unsigned char head[8];
    const std::size_t total = asio::buffer_size(buffers);
    if (total < 6 || total > 6 + 125) return std::nullopt;
    asio::buffer_copy(asio::buffer(head), buffers);
    if (head[0] != 0x88 || (head[1] & 0x80) == 0) return std::nullopt;
    const std::size_t len = head[1] & 0x7F;
    if (total != 6 + len) return std::nullopt;
    if (len < 2) return std::uint16_t{1005};
    const unsigned hi = head[6] ^ head[2];
    const unsigned lo = head[7] ^ head[3];
    return static_cast<std::uint16_t>(hi << 8 | lo);
  }

  ListenState* state_;
  Next next_;
};

// Only reached when the stream fails a connection itself: close at once,
// without a closing handshake.
template <class Next>
void teardown(beast::role_type, ListenOnly<Next>& stream, boost::system::error_code& ec) {
  beast::get_lowest_layer(stream).socket().close(ec);
}

template <class Next, class Handler>
void async_teardown(beast::role_type, ListenOnly<Next>& stream, Handler&& handler) {
  boost::system::error_code ec;
  beast::get_lowest_layer(stream).socket().close(ec);
  asio::post(stream.get_executor(), asio::append(std::forward<Handler>(handler), ec));
}

using PlainWs = websocket::stream<ListenOnly<beast::tcp_stream>>;
using TlsWs = websocket::stream<ListenOnly<ssl::stream<beast::tcp_stream>>>;

struct WsUrl {
  bool tls = false;
  std::string host;         // without brackets
  std::string port;         // decimal
  std::string host_header;  // as written in the address (brackets kept), with ":port" when one was given
  std::string target;       // path and query, at least "/"
};

Result<WsUrl, WsError> parse_ws_url(std::string_view url) {
  WsUrl out;
  std::string_view rest;
  if (url.starts_with("ws://")) {
    rest = url.substr(5);
    out.port = "80";
  } else if (url.starts_with("wss://")) {
    rest = url.substr(6);
    out.tls = true;
    out.port = "443";
  } else {
    return Err(WsError("URL error: URL scheme not supported"));
  }
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  if (authority.find('@') != std::string_view::npos)
    return Err(WsError("URL error: credentials in the address are not supported"));
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Err(WsError("URL error: invalid IPv6 address"));
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Err(WsError("URL error: invalid port number"));
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return Err(WsError("URL error: no host name in the URL"));
  if (!port.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || p != port.data() + port.size() || value == 0 || value > 65535)
      return Err(WsError("URL error: invalid port number"));
    out.port = std::to_string(value);
  }
  out.host = std::string(host);
  out.host_header = std::string(authority);
  if (tail.empty() || tail.front() != '/') out.target = "/" + std::string(tail);
  else out.target = std::string(tail);
  return out;
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Only the handshake's own headers go out: drop anything a library default
// would add.
void strip_extra_headers(websocket::request_type& req) {
  req.erase(beast::http::field::user_agent);
  req.erase(beast::http::field::origin);
  req.erase(beast::http::field::authorization);
  req.erase(beast::http::field::sec_websocket_protocol);
}

template <class Ws>
void configure(Ws& ws, ListenState* state) {
  ws.set_option(websocket::stream_base::decorator(&strip_extra_headers));
  ws.control_callback([state](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::close) state->closed_by_peer = true;
  });
  // No time limits of its own: the stream waits as long as the peer and the
  // operating system keep the connection.
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(),
                                                false});
}

std::string error_text(const boost::system::error_code& ec) {
  if (ec == websocket::error::closed) return "Connection closed normally";
  return ec.message();
}

// The failure behind a close frame the stream wanted to send on its own.
std::string failure_text(std::uint16_t close_code) {
  switch (close_code) {
    case 1007: return "WebSocket protocol error: text message is not valid UTF-8";
    case 1009: return "WebSocket protocol error: message too big";
    default: return "WebSocket protocol error: the peer violated the protocol";
  }
}

class Socket final : public WebSocket {
 public:
  explicit Socket(asio::any_io_executor ex) : ex_(ex), resolver_(ex) {}

  rt::Task<Status<WsError>> connect(std::string url) override {
    auto parsed = parse_ws_url(url);
    if (!parsed) co_return Err(std::move(parsed).error());
    WsUrl u = std::move(parsed).value();
    if (closed_) co_return Err(WsError("connection closed"));

    boost::system::error_code ec;
    auto endpoints = co_await resolver_.async_resolve(u.host, u.port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Err(WsError("IO error: " + ec.message()));
    if (closed_) co_return Err(WsError("connection closed"));

    if (u.tls) {
      tls_ctx_ = std::make_unique<ssl::context>(ssl::context::tls_client);
      if (auto roots = platform::trust_system_roots(*tls_ctx_); !roots)
        co_return Err(WsError("TLS error: no root certificates: " + roots.error()));
      tls_ctx_->set_verify_mode(ssl::verify_peer);
      tls_ = std::make_unique<TlsWs>(&listen_, ex_, *tls_ctx_);
      configure(*tls_, &listen_);
    } else {
      plain_ = std::make_unique<PlainWs>(&listen_, ex_);
      configure(*plain_, &listen_);
    }
    beast::tcp_stream& tcp_layer = lowest();
    co_await tcp_layer.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Err(WsError("IO error: " + ec.message()));
    if (closed_) co_return Err(WsError("connection closed"));
    if (auto ka = platform::enable_tcp_keepalive(tcp_layer.socket().native_handle()); !ka)
      co_return Err(WsError("IO error: " + ka.error().display()));

    websocket::response_type res;
    if (tls_) {
      auto& stream = tls_->next_layer().next_layer();
      if (!is_ip_literal(u.host) && !SSL_set_tlsext_host_name(stream.native_handle(), u.host.c_str()))
        co_return Err(WsError("TLS error: cannot set the server name"));
      stream.set_verify_callback(ssl::host_name_verification(u.host));
      co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return Err(WsError("TLS error: " + ec.message()));
      co_await tls_->async_handshake(res, u.host_header, u.target, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await plain_->async_handshake(res, u.host_header, u.target, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec == websocket::error::upgrade_declined)
      co_return Err(WsError("HTTP error: " + status_text(static_cast<int>(res.result_int()))));
    if (ec) co_return Err(WsError("IO error: " + ec.message()));
    connected_ = true;
    co_return Unit{};
  }

  rt::Task<Result<WsMessage, WsError>> next() override {
    if (!connected_ || closed_) co_return Err(WsError("connection closed"));
    for (;;) {
      buffer_.clear();
      boost::system::error_code ec;
      bool binary = false;
      if (tls_) {
        co_await tls_->async_read(buffer_, asio::redirect_error(asio::use_awaitable, ec));
        binary = tls_->got_binary();
      } else {
        co_await plain_->async_read(buffer_, asio::redirect_error(asio::use_awaitable, ec));
        binary = plain_->got_binary();
      }
      // A close frame from the peer ends the stream at once: no close frame
      // goes back and the connection's teardown is not awaited.
      if (listen_.closed_by_peer || ec == websocket::error::closed) co_return WsMessage{WsMessage::Kind::Closed, {}};
      if (ec && listen_.refused_close != 0) co_return Err(WsError(failure_text(listen_.refused_close)));
      if (ec) co_return Err(WsError(error_text(ec)));
      if (binary) continue;
      co_return WsMessage{WsMessage::Kind::Text, beast::buffers_to_string(buffer_.data())};
    }
  }

  void close_now() override {
    closed_ = true;
    resolver_.cancel();
    if (plain_ || tls_) {
      boost::system::error_code ec;
      lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
      lowest().socket().close(ec);
    }
  }

  std::intptr_t native_handle() const override {
    if (!plain_ && !tls_) return -1;
    const auto& sock = plain_ ? beast::get_lowest_layer(*plain_).socket() : beast::get_lowest_layer(*tls_).socket();
    return sock.is_open() ? static_cast<std::intptr_t>(const_cast<tcp::socket&>(sock).native_handle()) : -1;
  }

 private:
  beast::tcp_stream& lowest() { return plain_ ? beast::get_lowest_layer(*plain_) : beast::get_lowest_layer(*tls_); }

  asio::any_io_executor ex_;
  tcp::resolver resolver_;
  ListenState listen_;  // outlives the streams, which point at it
  std::unique_ptr<ssl::context> tls_ctx_;
  std::unique_ptr<PlainWs> plain_;
  std::unique_ptr<TlsWs> tls_;
  beast::flat_buffer buffer_;
  bool connected_ = false;
  bool closed_ = false;
};

}  // namespace

std::shared_ptr<WebSocket> WebSocket::create(rt::asio::any_io_executor executor) {
  return std::make_shared<Socket>(std::move(executor));
}

}  // namespace qelvarn::net

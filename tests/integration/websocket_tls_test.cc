// The websocket client over TLS against a local wss server whose certificate
// comes from a test authority: the peer and its host name are verified and
// the host name is sent as SNI. The authority is made trusted for one case
// only, through OpenSSL's SSL_CERT_FILE (the system store stays the source).
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <future>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/websocket.h"
#include "runtime/runtime.h"
#include "test_support.h"

namespace qelvarn {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A test authority and a server certificate for "localhost" only.
bool make_certificates(const std::filesystem::path& dir) {
  const std::string d = dir.string();
  return sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=qelvarn-test-ca -keyout " + d +
            "/ca.key -out " + d + "/ca.pem") == 0 &&
         sh("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost -keyout " + d + "/server.key -out " + d +
            "/server.csr") == 0 &&
         (testing::write_file(dir / "ext.cnf", "subjectAltName=DNS:localhost\n"), true) &&
         sh("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + d + "/server.pem") == 0;
}

// Accepts connections one after another until stopped; a handshake that
// completes gets one text message and a normal close.
class TlsServer {
 public:
  explicit TlsServer(const std::filesystem::path& dir) : ctx_(ssl::context::tls_server) {
    ctx_.use_certificate_chain_file((dir / "server.pem").string());
    ctx_.use_private_key_file((dir / "server.key").string(), ssl::context::pem);
    SSL_CTX_set_tlsext_servername_callback(ctx_.native_handle(), &TlsServer::on_servername);
    SSL_CTX_set_tlsext_servername_arg(ctx_.native_handle(), this);
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsServer() {
    // A blocking accept does not notice the acceptor closing from another
    // thread: wake it with one last connection.
    stop_ = true;
    boost::system::error_code ec;
    asio::io_context ioc;
    tcp::socket wake(ioc);
    wake.connect({asio::ip::make_address("127.0.0.1"), port()}, ec);
    thread_.join();
    acceptor_.close(ec);
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  std::string sni() {
    std::lock_guard lock(mu_);
    return sni_;
  }

 private:
  static int on_servername(SSL* s, int*, void* arg) {
    auto* self = static_cast<TlsServer*>(arg);
    const char* name = SSL_get_servername(s, TLSEXT_NAMETYPE_host_name);
    std::lock_guard lock(self->mu_);
    self->sni_ = name ? name : "";
    return SSL_TLSEXT_ERR_OK;
  }
  void serve() {
    while (!stop_) {
      boost::system::error_code ec;
      tcp::socket sock(ioc_);
      acceptor_.accept(sock, ec);
      if (ec || stop_) return;
      beast::websocket::stream<ssl::stream<tcp::socket>> ws(std::move(sock), ctx_);
      ws.next_layer().handshake(ssl::stream_base::server, ec);
      if (ec) continue;
      ws.accept(ec);
      if (ec) continue;
      ws.text(true);
      ws.write(asio::buffer(std::string("hello")), ec);
      ws.close(beast::websocket::close_code::normal, ec);
    }
  }

  asio::io_context ioc_;
  ssl::context ctx_;
  tcp::acceptor acceptor_{ioc_};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string sni_;
};

// Connects and reads the first message: its text, or the error.
std::string first_message(const std::string& url) {
  auto strand = asio::make_strand(rt::executor());
  auto ws = net::WebSocket::create(strand);
  auto run = [](std::shared_ptr<net::WebSocket> ws, std::string url) -> rt::Task<std::string> {
    auto connected = co_await ws->connect(url);
    if (!connected) co_return "connect: " + connected.error().display();
    auto msg = co_await ws->next();
    if (!msg) co_return "read: " + msg.error().display();
    co_return msg->text;
  };
  // The socket's executor is a strand: run the coroutine there.
  auto done = asio::co_spawn(strand, run(ws, url), asio::use_future);
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    asio::dispatch(strand, [ws] { ws->close_now(); });
    done.wait();
    return "no answer within 30 s";
  }
  return done.get();
}

TEST(WebSocketTls, VerifiesPeerAndHostNameAndSendsSni) {
  testing::TempDir dir;
  if (!make_certificates(dir.path())) GTEST_SKIP() << "the openssl tool could not make test certificates";
  TlsServer server(dir.path());
  const std::string port = std::to_string(server.port());

  {
    testing::ScopedEnv trust("SSL_CERT_FILE", (dir / "ca.pem").string());
    EXPECT_EQ(first_message("wss://localhost:" + port + "/v1/rooms/x/events"), "hello");
    EXPECT_EQ(server.sni(), "localhost");
    // Same trusted certificate, but the address names another host.
    std::string wrong_name = first_message("wss://127.0.0.1:" + port + "/v1/rooms/x/events");
    EXPECT_NE(wrong_name.find("connect: TLS error: certificate verify failed"), std::string::npos) << wrong_name;
  }
  // The system's roots alone do not know the test authority.
  testing::ScopedEnv system_roots("SSL_CERT_FILE", std::nullopt);
  std::string untrusted = first_message("wss://localhost:" + port + "/v1/rooms/x/events");
  EXPECT_NE(untrusted.find("connect: TLS error: certificate verify failed"), std::string::npos) << untrusted;
}

TEST(WebSocketTls, RefusesAddressesThatAreNotWebsockets) {
  for (const char* url : {"http://127.0.0.1:1/x", "HTTP://127.0.0.1:1/x", "127.0.0.1:1/x", "ws://:80/x",
                          "ws://user@127.0.0.1:1/x", "ws://127.0.0.1:99999/x"})
    EXPECT_EQ(first_message(url).rfind("connect: URL error: ", 0), 0u) << url;
}

}  // namespace
}  // namespace qelvarn

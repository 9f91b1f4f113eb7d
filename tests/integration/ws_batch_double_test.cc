// The test double's batched websocket push: frames it encodes itself and
// writes many to a socket write must reach a strict reader intact and in
// order, whatever their length class and wherever a write boundary falls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "orchestrator/http_double.h"

namespace qelvarn {
namespace {

namespace beast = boost::beast;

class BatchDouble : public testing::HttpDouble {
 public:
  using HttpDouble::post_ws_texts;
};

TEST(HttpDoubleWsBatch, FramesOfEveryLengthClassArriveIntactAndInOrder) {
  BatchDouble server;
  server.accept_websockets("/s");
  boost::asio::io_context ioc;
  beast::websocket::stream<beast::tcp_stream> ws(ioc);
  boost::asio::ip::tcp::resolver resolver(ioc);
  beast::get_lowest_layer(ws).connect(resolver.resolve("127.0.0.1", std::to_string(server.port())));
  ws.handshake("127.0.0.1", "/s");
  ASSERT_TRUE(server.wait_for_ws_subscribers("/s", 1));

  std::vector<std::string> texts;
  // Length boundaries of the frame header: 7-bit, 16-bit, 64-bit lengths.
  for (std::size_t n : {0u, 1u, 125u, 126u, 127u, 65535u, 65536u, 200000u}) texts.push_back(std::string(n, 'a' + n % 26));
  // Enough small frames that several socket writes are needed, and a UTF-8
  // text to show bytes go through untouched.
  for (int i = 0; i < 20000; ++i) texts.push_back("{\"i\":" + std::to_string(i) + ",\"s\":\"é\"}");
  const std::vector<std::string> sent = texts;
  server.post_ws_texts("/s", std::move(texts));

  beast::flat_buffer buf;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    beast::error_code ec;
    ws.read(buf, ec);
    ASSERT_FALSE(ec) << "frame " << i << ": " << ec.message();
    ASSERT_TRUE(ws.got_text());
    ASSERT_EQ(beast::buffers_to_string(buf.data()), sent[i]) << "frame " << i;
    buf.consume(buf.size());
  }
  // The connection is still usable afterwards by the double's ordinary sends.
  EXPECT_EQ(server.ws_send_text("/s", "after"), 1u);
  ws.read(buf);
  EXPECT_EQ(beast::buffers_to_string(buf.data()), "after");
}

}  // namespace
}  // namespace qelvarn

/*
 * The constructor binds the acceptor to port 0, so the system picks a free port that url() reads
 * back, and starts one thread that runs serve(). Tests program answers with set() and read
 * requests() or count() afterwards; the two sides share only answers_ and requests_, guarded by
 * mu_. Connections are handled one at a time on that thread, and each is answered once and then
 * closed.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (ephemeral port) for the updater's
// tests: it serves programmable answers by path, can announce a longer body
// than it sends (a cut transfer), and records every request it receives.
#include <boost/asio.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qelvarn::testing {

class UpdateServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::optional<size_t> declared_length;  // Content-Length, when not body.size()
    std::string location;                   // for redirects
  };
  struct Request {
    std::string path;
    std::string head;  // request line and headers
  };

  UpdateServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  // stopping_ is set before the wake-up connection, so serve() sees it once accept returns and
  // leaves its loop, which lets join() finish.
  ~UpdateServer() {
    boost::system::error_code ec;
    stopping_ = true;
    // Wake the blocking accept with a connection of our own.
    boost::asio::ip::tcp::socket s(io_);
    s.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  void set(const std::string& path, Answer a) {
    std::lock_guard lock(mu_);
    answers_[path] = std::move(a);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Counts over the copy that requests() returns under the lock, so mu_ is not held while
  // counting.
  size_t count(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : requests())
      if (r.path == path) ++n;
    return n;
  }

 private:
  static const char* reason(int status) {
    switch (status) {
      case 200: return "OK";
      case 302: return "Found";
      case 404: return "Not Found";
      case 500: return "Internal Server Error";
      default: return "Status";
    }
  }

  void serve() {
    while (!stopping_) {
      boost::asio::ip::tcp::socket sock(io_);
      boost::system::error_code ec;
      acceptor_.accept(sock, ec);
      // The destructor's own connection arrives here with stopping_ set and ends the loop without
      // an answer.
      if (ec || stopping_) break;
      std::string buf;
      boost::asio::read_until(sock, boost::asio::dynamic_buffer(buf), "\r\n\r\n", ec);
      // A connection that closes before sending a complete head is dropped without being recorded.
      if (ec) continue;
      std::string head = buf.substr(0, buf.find("\r\n\r\n"));
      // The path lies between the first two spaces of the request line: "GET /dl/qelvarn HTTP/1.1"
      // gives "/dl/qelvarn".
      size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
      std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
      Answer a;
      {
        std::lock_guard lock(mu_);
        requests_.push_back({path, head});
        auto it = answers_.find(path);
        // The answer is copied so the lock is released before writing; a path with no answer set
        // gets 404 with the body "not found".
        if (it != answers_.end()) a = it->second;
        else a = Answer{404, "not found", {}, {}};
      }
      std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
      // With declared_length 100 and a 40-byte body, the client is promised 100 bytes but gets 40
      // before the connection closes.
      out += "Content-Length: " + std::to_string(a.declared_length.value_or(a.body.size())) + "\r\n";
      if (!a.location.empty()) out += "Location: " + a.location + "\r\n";
      out += "Connection: close\r\n\r\n" + a.body;
      boost::asio::write(sock, boost::asio::buffer(out), ec);
      sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<Request> requests_;
};

}  // namespace qelvarn::testing

/*
 * Serves canned responses to tests over loopback: a test registers a Route per path with route()
 * and points a client at url(path). The constructor takes a free port and starts an accept thread
 * that spawns one serve worker per connection. Workers copy their Route under mu_ and count each
 * request in hits_. The destructor sets stopping_, closes the listener, then joins the accept
 * thread before the workers.
 */
#pragma once
// A small HTTP/1.1 file server on 127.0.0.1 for download tests and the
// download benchmark: fixed routes with a status, a body (from memory or a
// file), with or without Content-Length, redirects, and a connection dropped
// part-way through the body. One thread per connection; every response closes
// its connection. Winsock on Windows (where a file body is sent by reading
// it), BSD sockets elsewhere.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <fstream>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qelvarn::testing {

// One canned response; a path with no registered Route gets a built-in 404 from serve instead.
struct Route {
  int status = 200;
  std::string body;
  std::filesystem::path file;   // served with sendfile when set
  bool content_length = true;   // false: the body ends when the connection closes
  // Content-Length still announces the full size, so the client sees a short body: a 1000-byte
  // body with drop_after 100 sends 100 bytes, then resets.
  long drop_after = -1;         // >= 0: close after this many body bytes
  std::string location;         // Location header (redirects)
};

class TinyHttpServer {
 public:
  TinyHttpServer() {
#ifdef _WIN32
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    listen_fd_ = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    const char one = 1;
#else
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
#ifndef _WIN32
    int one = 1;
#endif
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // sin_port stays 0 from the zero-initialised address, so bind takes a free port chosen by the
    // system, read back by getsockname below.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~TinyHttpServer() {
    // Set before the listener is closed, so the failing accept in accept_loop returns instead of
    // retrying.
    stopping_ = true;
#ifdef _WIN32
    ::closesocket(listen_fd_);
#else
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
#endif
    // The accept thread is joined first, so no worker is added to workers_ while the list is
    // walked.
    accept_thread_.join();
    std::lock_guard lock(mu_);
    for (auto& t : workers_) t.join();
#ifdef _WIN32
    ::WSACleanup();
#endif
  }

  // Replaces any route already at that path; workers read routes_ under the same mutex, so routes
  // can change while the server runs.
  void route(const std::string& path, Route r) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(r);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int hits() const { return hits_; }

 private:
#ifdef _WIN32
  using Socket = SOCKET;
  static constexpr Socket kNoSocket = INVALID_SOCKET;
  static void close_socket(Socket fd) { ::closesocket(fd); }
#else
  using Socket = int;
  static constexpr Socket kNoSocket = -1;
  static void close_socket(Socket fd) { ::close(fd); }
#endif

  void accept_loop() {
    while (!stopping_) {
#ifdef _WIN32
      Socket fd = ::accept(listen_fd_, nullptr, nullptr);
#else
      Socket fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
#endif
      if (fd == kNoSocket) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  static bool send_all(Socket fd, const char* p, size_t n) {
    while (n > 0) {
#ifdef _WIN32
      // Winsock send takes an int length, so writes go out in pieces of at most 1 MiB.
      const int w = ::send(fd, p, static_cast<int>(std::min<size_t>(n, 1 << 20)), 0);
#else
      // MSG_NOSIGNAL makes a send to a client that already hung up fail instead of raising
      // SIGPIPE.
      ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
#endif
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  void serve(Socket fd) {
    std::string req;
    char buf[4096];
    // Only the request head, up to the blank line, is read; any request body is ignored. A client
    // that closes first gets no response and is not counted.
    while (req.find("\r\n\r\n") == std::string::npos) {
      const auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        close_socket(fd);
        return;
      }
      req.append(buf, static_cast<size_t>(n));
    }
    ++hits_;
    // The target is the text between the first two spaces, e.g. "GET /a.bin HTTP/1.1" gives
    // "/a.bin", so a query string must be part of the registered path.
    size_t sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
    std::string target = req.substr(sp1 + 1, sp2 - sp1 - 1);
    Route r;
    bool found = false;
    {
      std::lock_guard lock(mu_);
      auto it = routes_.find(target);
      if (it != routes_.end()) {
        // Copied so the lock is released before the response is sent.
        r = it->second;
        found = true;
      }
    }
    if (!found) r = Route{404, "<html><body>404 Not Found</body></html>\n"};
#ifdef _WIN32
    // The file is read whole and sent as a body.
    if (!r.file.empty()) {
      std::ifstream in(r.file, std::ios::binary);
      r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      r.file.clear();
    }
    using off_t = long long;
#endif
    int file_fd = -1;
    off_t size = static_cast<off_t>(r.body.size());
#ifndef _WIN32
    if (!r.file.empty()) {
      file_fd = ::open(r.file.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      ::fstat(file_fd, &st);
      size = st.st_size;
    }
#endif
    // The reason text depends only on the status range: 204 gives OK, 302 Found, and 400 or higher
    // Not Found.
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + (r.status < 300 ? "OK" : r.status < 400 ? "Found" : "Not Found") + "\r\n";
    if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
    if (r.content_length) head += "Content-Length: " + std::to_string(size) + "\r\n";
    head += "Connection: close\r\n\r\n";
    off_t limit = r.drop_after >= 0 ? std::min<off_t>(size, r.drop_after) : size;
    if (send_all(fd, head.data(), head.size())) {
#ifndef _WIN32
      if (file_fd >= 0) {
        off_t off = 0;
        while (off < limit) {
          // sendfile advances off itself, so the loop resumes after a short send; an error or a
          // zero return ends the body early.
          ssize_t n = ::sendfile(fd, file_fd, &off, static_cast<size_t>(limit - off));
          if (n <= 0) break;
        }
      } else
#endif
      {
        send_all(fd, r.body.data(), static_cast<size_t>(limit));
      }
    }
#ifndef _WIN32
    if (file_fd >= 0) ::close(file_fd);
#endif
    // Lingering with a zero timeout makes close send a reset; otherwise the write side is shut
    // first so the client sees a normal end of stream.
    if (r.drop_after >= 0) {
      // An abrupt end: reset rather than a clean close.
      struct linger lg{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
    } else {
#ifdef _WIN32
      ::shutdown(fd, SD_SEND);
#else
      ::shutdown(fd, SHUT_WR);
#endif
    }
    close_socket(fd);
  }

  Socket listen_fd_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  // Counts requests whose head was read, 404s included.
  std::atomic<int> hits_{0};
  std::thread accept_thread_;
  std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::vector<std::thread> workers_;
};

}  // namespace qelvarn::testing

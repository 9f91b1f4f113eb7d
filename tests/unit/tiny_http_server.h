#pragma once
// A small HTTP/1.1 file server on 127.0.0.1 for download tests and the
// download benchmark: fixed routes with a status, a body (from memory or a
// file), with or without Content-Length, redirects, and a connection dropped
// part-way through the body. One thread per connection; every response closes
// its connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qelvarn::testing {

struct Route {
  int status = 200;
  std::string body;
  std::filesystem::path file;   // served with sendfile when set
  bool content_length = true;   // false: the body ends when the connection closes
  long drop_after = -1;         // >= 0: close after this many body bytes
  std::string location;         // Location header (redirects)
};

class TinyHttpServer {
 public:
  TinyHttpServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~TinyHttpServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    accept_thread_.join();
    std::lock_guard lock(mu_);
    for (auto& t : workers_) t.join();
  }

  void route(const std::string& path, Route r) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(r);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int hits() const { return hits_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  static bool send_all(int fd, const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  void serve(int fd) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      req.append(buf, static_cast<size_t>(n));
    }
    ++hits_;
    size_t sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
    std::string target = req.substr(sp1 + 1, sp2 - sp1 - 1);
    Route r;
    bool found = false;
    {
      std::lock_guard lock(mu_);
      auto it = routes_.find(target);
      if (it != routes_.end()) {
        r = it->second;
        found = true;
      }
    }
    if (!found) r = Route{404, "<html><body>404 Not Found</body></html>\n"};
    int file_fd = -1;
    off_t size = static_cast<off_t>(r.body.size());
    if (!r.file.empty()) {
      file_fd = ::open(r.file.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      ::fstat(file_fd, &st);
      size = st.st_size;
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + (r.status < 300 ? "OK" : r.status < 400 ? "Found" : "Not Found") + "\r\n";
    if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
    if (r.content_length) head += "Content-Length: " + std::to_string(size) + "\r\n";
    head += "Connection: close\r\n\r\n";
    off_t limit = r.drop_after >= 0 ? std::min<off_t>(size, r.drop_after) : size;
    if (send_all(fd, head.data(), head.size())) {
      if (file_fd >= 0) {
        off_t off = 0;
        while (off < limit) {
          ssize_t n = ::sendfile(fd, file_fd, &off, static_cast<size_t>(limit - off));
          if (n <= 0) break;
        }
      } else {
        send_all(fd, r.body.data(), static_cast<size_t>(limit));
      }
    }
    if (file_fd >= 0) ::close(file_fd);
    if (r.drop_after >= 0) {
      // An abrupt end: reset rather than a clean close.
      struct linger lg{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    } else {
      ::shutdown(fd, SHUT_WR);
    }
    ::close(fd);
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> hits_{0};
  std::thread accept_thread_;
  std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::vector<std::thread> workers_;
};

}  // namespace qelvarn::testing

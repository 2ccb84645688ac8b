/*
 * Serves in-memory files over HTTP on a loopback port chosen by the kernel. The constructor binds,
 * listens and starts an acceptor thread that polls every 20 ms so it notices stop_. Each accepted
 * socket gets its own thread, which reads one request head, looks up the path under mu_, and sends
 * a 404, a 200 or a 206 from a byte offset, always with Connection: close, then closes the socket.
 * The destructor stops the acceptor before it touches the connection threads, so that no thread is
 * added while they are being joined.
 */
#pragma once
// A loopback HTTP server that serves a few files from memory, with byte ranges, one thread
// per connection. It stops with its destructor, cutting connections still open.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/thread/mutex.h"

namespace pellar::bassimpl::testing {

class HttpFileServer {
 public:
  // sin_port is left at zero so the kernel picks a free port; getsockname reads it back into port_
  // before the acceptor starts.
  explicit HttpFileServer(std::map<std::string, std::string> files) : files_(std::move(files)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }

  // The acceptor is joined first so connections_ no longer grows; then the open sockets are shut
  // down so that Serve threads blocked in recv or send return and close their own sockets before
  // the join.
  ~HttpFileServer() {
    stop_ = true;
    acceptor_.join();
    close(listener_);
    {
      thread::MutexLock lock(mu_);
      // shutdown rather than close: each Serve thread still closes its own socket.
      for (int fd : open_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : connections_) t.join();
  }

  // May be called while connections are served; later requests see the new body.
  void Put(const std::string& path, std::string body) {
    thread::MutexLock lock(mu_);
    files_[path] = std::move(body);
  }

  // The scheme is only text, so a test can build a URL of another scheme that points at this
  // server.
  std::string Url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The 20 ms timeout bounds how long the destructor waits for the acceptor to see stop_.
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      thread::MutexLock lock(mu_);
      open_.push_back(fd);
      // The thread is stored under mu_, which the destructor takes before it reads open_.
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the head; any body is ignored, and a closed or failed
    // socket ends the reading early.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    // The path runs from the fifth character to the next space, so "GET /a.mp3 HTTP/1.1" gives
    // "/a.mp3".
    std::string path = request.substr(4, request.find(' ', 4) - 4);
    std::optional<std::string> found;
    {
      thread::MutexLock lock(mu_);
      // The body is copied under the lock, so a Put while the response is sent does not change it.
      if (auto file = files_.find(path); file != files_.end()) found = file->second;
    }
    std::string head;
    size_t from = 0;
    if (!found) {
      head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
      const std::string& body = *found;
      // Only the start of the range is read, and the reply always runs to the end of the body,
      // clamped to its size. For example, a 1000-byte body asked for "bytes=200-" gives a 206 with
      // Content-Range bytes 200-999/1000 and Content-Length 800.
      if (auto range = request.find("Range: bytes="); range != std::string::npos)
        from = std::min(body.size(), std::stoul(request.substr(range + 13)));
      std::string length = std::to_string(body.size() - from);
      head = from == 0 ? "HTTP/1.1 200 OK\r\n"
                       : "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                             std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                             std::to_string(body.size()) + "\r\n";
      head += "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\nContent-Length: " +
              length + "\r\nConnection: close\r\n\r\n";
      head += body.substr(from);
    }
    // Loops because send may take only part of the data; MSG_NOSIGNAL makes a client that has hung
    // up produce an error rather than SIGPIPE.
    for (size_t sent = 0; sent < head.size();) {
      ssize_t n = send(fd, head.data() + sent, head.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    thread::MutexLock lock(mu_);
    // The socket leaves open_ before it is closed, under the lock, so the destructor never shuts
    // down a descriptor number that is already closed.
    std::erase(open_, fd);
    close(fd);
  }

  thread::Mutex mu_;
  std::map<std::string, std::string> files_ GUARDED_BY(mu_);
  int listener_ = -1;
  int port_ = 0;
  // Written by the destructor and read by the acceptor thread.
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<int> open_ GUARDED_BY(mu_);
  std::vector<std::thread> connections_ GUARDED_BY(mu_);
};

}  // namespace pellar::bassimpl::testing

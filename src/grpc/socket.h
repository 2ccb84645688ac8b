#pragma once
// TCP sockets for the HTTP/2 connections: an owned descriptor, a connect
// bounded by a deadline, and a loopback listener.

#include <chrono>
#include <string>

#include "lib/errors/error.h"

namespace pellar::grpc {

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  ~Socket();

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A non-blocking socket connected to host:port, or the error; gives up at `deadline`.
Result<Socket> ConnectTcp(const std::string& host, const std::string& port,
                          std::chrono::steady_clock::time_point deadline);

// A non-blocking listening socket on `host` (an address) and `port` (0: any free one).
Result<Socket> ListenTcp(const std::string& host, int port);
// The port a socket is bound to.
int LocalPort(const Socket& socket);
// Accepts one pending connection as a non-blocking socket; an empty Socket when none waits.
Result<Socket> AcceptTcp(const Socket& listener);

// Splits "host:port" (the host may be "[v6]"); fails when the port is missing.
Result<std::pair<std::string, std::string>> SplitHostPort(const std::string& target);

}  // namespace pellar::grpc

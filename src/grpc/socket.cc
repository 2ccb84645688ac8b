/*
 * Wraps POSIX TCP sockets: Socket owns one descriptor and closes it when destroyed or overwritten.
 * The free functions make connected, listening and accepted sockets, which Tune sets to
 * non-blocking with Nagle's algorithm off. ConnectTcp tries the resolved addresses in turn,
 * waiting with poll on each non-blocking connect until the one shared deadline.
 */
#include "grpc/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace pellar::grpc {
namespace {

void Tune(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Non-blocking: connect returns EINPROGRESS and accept returns EAGAIN instead of waiting.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Clamped to 0 through 2^30 so it fits poll's int timeout; a deadline already passed gives 0,
  // and poll returns at once.
  return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The descriptor held before is closed first; the self-move check keeps it from closing the
    // one being taken.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::pair<std::string, std::string>> SplitHostPort(const std::string& target) {
  // The last colon is the split point: "[::1]:50051" gives host "::1" and port "50051".
  size_t colon = target.rfind(':');
  if (colon == std::string::npos || colon + 1 == target.size())
    return Fail("address \"" + target + "\" has no port", ErrorCode::kInvalidArgument);
  std::string host = target.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return std::pair{host, target.substr(colon + 1)};
}

Result<Socket> ConnectTcp(const std::string& host, const std::string& port,
                          std::chrono::steady_clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return Fail("could not resolve " + host + ": " + gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);

  // Returned when every address fails; each failure replaces it, so the last address's error is
  // the one kept.
  Error last("could not connect to " + host + ":" + port);
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    // A socket that fails below is closed by its destructor as the loop moves on to the next
    // address.
    Socket socket(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    if (!socket) return Fail(SystemError("could not make a socket", errno));
    Tune(socket.fd());
    if (::connect(socket.fd(), ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last = SystemError("could not connect to " + host + ":" + port, errno);
      continue;
    }
    pollfd p{socket.fd(), POLLOUT, 0};
    int ready = ::poll(&p, 1, MillisecondsUntil(deadline));
    // A timeout ends the whole attempt, without trying the addresses left.
    if (ready == 0) return Fail("could not connect to " + host + ":" + port + ": timed out");
    int err = 0;
    socklen_t len = sizeof err;
    // Once the socket is writable, SO_ERROR tells whether the connect succeeded.
    getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (ready < 0 || err != 0) {
      last = SystemError("could not connect to " + host + ":" + port, ready < 0 ? errno : err);
      continue;
    }
    return socket;
  }
  return Fail(last);
}

Result<Socket> ListenTcp(const std::string& host, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
    return Fail("not an IPv4 address: " + host, ErrorCode::kInvalidArgument);
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return Fail(SystemError("could not make a socket", errno));
  int one = 1;
  // Lets a restarted listener bind the port while old connections on it linger.
  setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return Fail(SystemError("could not bind " + host, errno));
  if (::listen(socket.fd(), 128) != 0) return Fail(SystemError("could not listen", errno));
  // Set after listen, so the accept4 in AcceptTcp does not block on this socket.
  Tune(socket.fd());
  return socket;
}

int LocalPort(const Socket& socket) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // Reads the address as IPv4, as ListenTcp makes it; for port 0 this gives the port the kernel
  // chose.
  getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

Result<Socket> AcceptTcp(const Socket& listener) {
  int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // No connection waiting, or an interrupted call: an empty Socket, which tests false.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Socket();
    return Fail(SystemError("accept failed", errno));
  }
  Tune(fd);
  return Socket(fd);
}

}  // namespace pellar::grpc

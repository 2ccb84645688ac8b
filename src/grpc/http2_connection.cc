/*
 * Runs the TLS handshake to completion, then serves one HTTP/2 session on a thread of its own.
 * Each turn of Run takes the posted tasks under the mutex, runs them on the session, flushes the
 * session's output through TLS, and polls the socket together with an eventfd that Post and Close
 * write to. The loop ends on a local Close, an I/O error, the peer's close, or a session that is
 * no longer alive with nothing left to send. It then marks the connection ended so that Post
 * refuses, drops the queued tasks and runs on_closed. Start must come before Post.
 */
#include "grpc/http2_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pellar::grpc {

using openssl::Want;

Status HandshakeTls(openssl::TlsSession& tls, const Socket& socket,
                    std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto want = tls.Handshake();
    if (!want) return Fail(want.error());
    if (*want == Want::kNothing) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Fail("TLS handshake timed out");
    // TLS says whether it is waiting to read or to write; a zero from poll means the time left ran
    // out.
    pollfd p{socket.fd(), static_cast<short>(*want == Want::kRead ? POLLIN : POLLOUT), 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) == 0) return Fail("TLS handshake timed out");
  }
  if (tls.Protocol() != "h2") return Fail("the peer does not speak HTTP/2 (ALPN \"h2\")");
  return {};
}

Http2Connection::Http2Connection(Socket socket, openssl::TlsSession tls)
    : socket_(std::move(socket)), tls_(std::move(tls)) {}

Http2Connection::~Http2Connection() {
  Stop();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

Status Http2Connection::Start(nghttp2::Side side, nghttp2::SessionHandler& handler,
                              ClosedFn on_closed, const nghttp2::SessionOptions& options) {
  auto session = nghttp2::Session::Create(side, handler, options);
  if (!session) return Fail(session.error());
  session_ = std::move(*session);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) return Fail("could not make an eventfd");
  thread_ = std::thread([this, fn = std::move(on_closed)]() mutable { Run(std::move(fn)); });
  return {};
}

bool Http2Connection::Post(Task task) {
  {
    thread::MutexLock lock(mutex_);
    if (ended_ || stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  uint64_t one = 1;
  // Adding to the eventfd's counter wakes the thread's poll.
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
  return true;
}

void Http2Connection::Close() {
  {
    thread::MutexLock lock(mutex_);
    stopping_ = true;
  }
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
  }
}

void Http2Connection::Stop() {
  Close();
  if (thread_.joinable()) thread_.join();
}

// Drain appends the session's output to out_, which is written in slices of at most 64 KiB. TLS
// requires a write that returned a want to be repeated with the same length, hence retry_length_.
Status Http2Connection::Flush() {
  if (auto st = session_->Drain(out_); !st) return st;
  want_write_ = false;
  while (out_sent_ < out_.size()) {
    size_t length =
        retry_length_ ? retry_length_ : std::min<size_t>(out_.size() - out_sent_, 64 << 10);
    auto io = tls_.Write(out_.data() + out_sent_, length);
    if (!io) return Fail(io.error());
    if (io->want != Want::kNothing) {
      retry_length_ = length;
      // When TLS wants to read, POLLIN is already polled, so only a wanted write adds POLLOUT.
      want_write_ = io->want == Want::kWrite;
      return {};
    }
    retry_length_ = 0;
    out_sent_ += io->bytes;  // not erased piece by piece: that moves megabytes each time
  }
  out_.clear();
  out_sent_ = 0;
  return {};
}

// Keeps reading until TLS has no more bytes ready, feeding each piece to the session.
Status Http2Connection::ReadAvailable(bool& peer_closed) {
  char buffer[64 << 10];
  for (;;) {
    auto io = tls_.Read(buffer, sizeof buffer);
    if (!io) return Fail(io.error());
    if (io->closed) {
      peer_closed = true;
      return {};
    }
    if (io->want != Want::kNothing) return {};
    if (auto st = session_->Receive({buffer, io->bytes}); !st) return st;
  }
}

void Http2Connection::Run(ClosedFn on_closed) {
  Error reason("connection closed");
  for (;;) {
    std::vector<Task> tasks;
    {
      thread::MutexLock lock(mutex_);
      if (stopping_) {
        reason = Error("connection closed locally");
        break;
      }
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task(*session_);
    if (auto st = Flush(); !st) {
      reason = st.error();
      break;
    }
    // Ends cleanly once the session is over and every byte has been written.
    if (!session_->Alive() && out_.empty()) break;

    pollfd fds[2] = {{socket_.fd(), static_cast<short>(POLLIN | (want_write_ ? POLLOUT : 0)), 0},
                     {wake_fd_, POLLIN, 0}};
    // After an EINTR the loop runs again.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      reason = Error("poll failed");
      break;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      // Reading resets the eventfd's counter, so the next poll can block.
      [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);
    }
    // Hang-ups and errors also lead to a read, which is where the close or the failure shows up.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      bool peer_closed = false;
      if (auto st = ReadAvailable(peer_closed); !st) {
        reason = st.error();
        break;
      }
      if (peer_closed) {
        reason = Error("connection closed by the peer");
        break;
      }
    }
  }
  ::shutdown(socket_.fd(), SHUT_RDWR);  // the peer sees the end at once
  {
    thread::MutexLock lock(mutex_);
    // Once ended_ is set Post gives false, so no task can be queued after this point.
    ended_ = true;
    tasks_.clear();
  }
  on_closed(reason);
}

}  // namespace pellar::grpc

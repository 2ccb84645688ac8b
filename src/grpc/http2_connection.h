#pragma once
// One HTTP/2 connection over TLS, served by a thread of its own. The thread
// owns the session: everything that touches it runs there, either from the
// session's callbacks or as a task posted by another thread. Both the client
// channel and the test servers run their connections on it.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "grpc/socket.h"
#include "lib/nghttp2/session.h"
#include "lib/openssl/tls.h"
#include "lib/thread/mutex.h"

namespace pellar::grpc {

// Runs the TLS handshake on a non-blocking socket, giving up at `deadline`,
// and checks that the peer agreed to speak HTTP/2.
Status HandshakeTls(openssl::TlsSession& tls, const Socket& socket,
                    std::chrono::steady_clock::time_point deadline);

class Http2Connection {
 public:
  using Task = std::function<void(nghttp2::Session&)>;
  using ClosedFn = std::function<void(const Error& reason)>;

  Http2Connection(Socket socket, openssl::TlsSession tls);
  ~Http2Connection();  // Stop
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  // Starts the thread. `handler` gets the session's events and `on_closed`
  // runs once on that thread when the connection ends; both must outlive it.
  Status Start(nghttp2::Side side, nghttp2::SessionHandler& handler, ClosedFn on_closed,
               const nghttp2::SessionOptions& options = {});
  // Runs `task` on the connection's thread; false (the task dropped) once
  // the connection has ended.
  bool Post(Task task);
  // Asks the connection to end, from any thread, the connection's own included.
  void Close();
  // Ends the connection and waits for its thread. Not for the thread itself.
  void Stop();

 private:
  void Run(ClosedFn on_closed);
  Status Flush();
  Status ReadAvailable(bool& peer_closed);

  Socket socket_;
  openssl::TlsSession tls_;
  std::unique_ptr<nghttp2::Session> session_;
  int wake_fd_ = -1;
  thread::Mutex mutex_;
  std::vector<Task> tasks_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool ended_ GUARDED_BY(mutex_) = false;
  std::string out_;  // bytes for the peer, taken by TLS up to out_sent_
  size_t out_sent_ = 0;
  size_t retry_length_ = 0;  // a TLS write that must be retried with the same length
  bool want_write_ = false;
  std::thread thread_;
};

}  // namespace pellar::grpc

#pragma once
// The state of one call on a client connection, shared by the caller's
// thread (which waits for messages and the status) and the connection's
// thread (which feeds it what the server sends).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "grpc/message_reader.h"
#include "grpc/status.h"
#include "lib/context/context.h"
#include "lib/nghttp2/session.h"
#include "lib/thread/mutex.h"

namespace pellar::grpc {

class ClientCall : public std::enable_shared_from_this<ClientCall> {
 public:
  explicit ClientCall(size_t receive_limit)
      : reader_(receive_limit), receive_limit_(receive_limit) {}
  // How to reset the call's stream; set once, before the call starts.
  void SetCanceller(std::function<void()> cancel) { cancel_ = std::move(cancel); }

  nghttp2::Body& body() { return body_; }
  int32_t stream_id = -1;  // set and read on the connection's thread only

  // The connection's thread. OnData gives an error when the call must stop
  // (a message over the limit); the connection then resets the stream.
  void OnHeader(std::string_view name, std::string_view value);
  void OnHeaders(bool end_stream);
  CallStatus OnData(std::string_view data);
  void OnClose(uint32_t http2_error);
  void Fail(CallError error);
  // Ends the call as one the server never processed (its stream was never started, or was
  // refused), so that it may be sent again.
  void Refuse(std::string message);
  // True when the call ended so.
  bool Refused();

  // The caller's thread: the next message's decompressed payload; nullopt
  // once the server ended the call with OK. Ends the call when `context`
  // does, with DeadlineExceeded or Cancelled.
  CallResult<std::optional<std::string>> Next(const Context& context);
  // Stops the call when it has not ended; for a caller that leaves early.
  void Abandon();

 private:
  void FinishLocked(CallError error) REQUIRES(mutex_);
  CallError StatusFromHeadersLocked() const REQUIRES(mutex_);
  CallResult<std::string> Decompress(RawMessage message);

  thread::Mutex mutex_;
  thread::CondVar changed_;
  nghttp2::Body body_;
  MessageReader reader_ GUARDED_BY(mutex_);
  size_t receive_limit_;
  std::function<void()> cancel_;
  bool in_trailers_ GUARDED_BY(mutex_) = false;
  std::map<std::string, std::string, std::less<>> headers_ GUARDED_BY(mutex_);
  std::map<std::string, std::string, std::less<>> trailers_ GUARDED_BY(mutex_);
  std::optional<CallError> end_ GUARDED_BY(mutex_);  // the call's outcome; kOk for a clean end
  bool refused_ GUARDED_BY(mutex_) = false;          // never processed by the server
  bool interrupted_ GUARDED_BY(mutex_) = false;      // the caller's context ended
  bool watching_ = false;  // the context's end is being watched (the caller's thread only)
};

}  // namespace pellar::grpc

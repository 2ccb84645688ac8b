/*
 * Tracks one call's reply: the connection's thread passes in header fields, data and the stream's
 * close, and the caller's thread waits in Next for the messages and the final status. The
 * server-side events are stored under the mutex, data goes into the message reader, and the
 * outcome is settled once in end_ by FinishLocked, which wakes any waiter on changed_. Next
 * decompresses each queued message outside the lock and gives the status only once the queue is
 * empty. Errors found on the caller's side (a bad payload, the context ending) end the call and
 * then reset its stream through cancel_, so SetCanceller must have run before.
 */
#include "grpc/client_call.h"

#include <charconv>

#include "grpc/compressor.h"
#include "lib/nghttp2/session.h"  // the HTTP/2 error codes

namespace pellar::grpc {
namespace {

// Gives DeadlineExceeded only when the context's error says so; any other end, or no error at all,
// becomes Cancelled.
CallError FromContext(const Context& context) {
  auto err = context.Err();
  if (err && err->is(ErrorCode::kDeadlineExceeded))
    return {StatusCode::kDeadlineExceeded, err->message()};
  return {StatusCode::kCancelled, err ? err->message() : "context canceled"};
}

}  // namespace

// Fields that come after the first header block go to trailers_; a repeated name keeps only its
// last value.
void ClientCall::OnHeader(std::string_view name, std::string_view value) {
  thread::MutexLock lock(mutex_);
  (in_trailers_ ? trailers_ : headers_).insert_or_assign(std::string(name), std::string(value));
}

// Any block after the first counts as trailers; one that ends the stream (trailers, or a
// Trailers-Only reply) settles the status.
void ClientCall::OnHeaders(bool end_stream) {
  thread::MutexLock lock(mutex_);
  in_trailers_ = true;
  if (end_stream) FinishLocked(StatusFromHeadersLocked());
}

CallStatus ClientCall::OnData(std::string_view data) {
  thread::MutexLock lock(mutex_);
  // Data after the end is dropped without an error, so no reset follows for a call that is already
  // over.
  if (end_) return {};
  if (auto st = reader_.Feed(data); !st) {
    FinishLocked(st.error());
    return st;
  }
  // Waiters wake only for a whole message; a partial frame stays inside the reader.
  if (!reader_.messages().empty()) changed_.NotifyAll();
  return {};
}

// Runs for every close; once trailers have ended the call, nothing changes here.
void ClientCall::OnClose(uint32_t http2_error) {
  thread::MutexLock lock(mutex_);
  if (end_) return;
  if (http2_error == 0) {
    FinishLocked({StatusCode::kInternal, "server closed the stream without sending trailers"});
  } else if (http2_error == NGHTTP2_REFUSED_STREAM) {
    // RFC 7540 8.1.4: the server did not process the request (also the streams a GOAWAY
    // left out, which the session closes so), whatever it may have begun to send.
    refused_ = true;
    // refused_ lets Refused report the call as never processed.
    FinishLocked({StatusCode::kUnavailable, "stream refused by the server"});
  } else if (http2_error == NGHTTP2_CANCEL) {
    FinishLocked({StatusCode::kCancelled, "stream cancelled by the server"});
  } else {
    FinishLocked({StatusCode::kInternal, "stream terminated by RST_STREAM with error code: " +
                                             std::to_string(http2_error)});
  }
}

void ClientCall::Fail(CallError error) {
  thread::MutexLock lock(mutex_);
  FinishLocked(std::move(error));
}

// Unlike Fail, this does nothing once the call has ended, so a call that already has an outcome is
// never marked refused.
void ClientCall::Refuse(std::string message) {
  thread::MutexLock lock(mutex_);
  if (end_) return;
  refused_ = true;
  FinishLocked({StatusCode::kUnavailable, std::move(message)});
}

bool ClientCall::Refused() {
  thread::MutexLock lock(mutex_);
  return refused_;
}

// Only the first outcome is kept, whichever thread reports it.
void ClientCall::FinishLocked(CallError error) {
  if (end_) return;
  end_ = std::move(error);
  changed_.NotifyAll();
}

// With ":status" 503 and no grpc-status, the code comes from CodeFromHttpStatus(503). A missing
// ":status" leaves the code at 0 and is treated the same way. With 200 and no grpc-status the
// result is Internal. A grpc-status of "14" gives code 14, while "3x", "-1" or "" give Unknown.
CallError ClientCall::StatusFromHeadersLocked() const {
  const auto& fields = trailers_.empty() ? headers_ : trailers_;  // a Trailers-Only reply
  auto status = fields.find("grpc-status");
  if (status == fields.end()) {
    auto http = headers_.find(":status");
    int code = 0;
    if (http != headers_.end())
      std::from_chars(http->second.data(), http->second.data() + http->second.size(), code);
    if (code != 200)
      return {CodeFromHttpStatus(code),
              "unexpected HTTP status code received from server: " + std::to_string(code)};
    return {StatusCode::kInternal, "server closed the stream without sending trailers"};
  }
  int code = -1;
  auto [end, ec] =
      std::from_chars(status->second.data(), status->second.data() + status->second.size(), code);
  if (ec != std::errc() || end != status->second.data() + status->second.size() || code < 0)
    return {StatusCode::kUnknown, "malformed grpc-status: " + status->second};
  auto message = fields.find("grpc-message");
  CallError result{static_cast<StatusCode>(code),
                   message == fields.end() ? "" : DecodeStatusMessage(message->second)};
  // An OK status with part of a message still buffered is not a clean end.
  if (result.code == StatusCode::kOk && !reader_.AtBoundary())
    return {StatusCode::kInternal, "server ended the stream inside a message"};
  return result;
}

// Called without the lock; the lock is taken only to read grpc-encoding.
CallResult<std::string> ClientCall::Decompress(RawMessage message) {
  if (!message.compressed) return std::move(message.payload);
  std::string encoding;
  {
    thread::MutexLock lock(mutex_);
    if (auto it = headers_.find("grpc-encoding"); it != headers_.end()) encoding = it->second;
  }
  if (encoding.empty() || encoding == "identity")
    return CallFailed(StatusCode::kInternal,
                      "grpc: compressed flag set with identity or empty encoding");
  auto compressor = FindCompressor(encoding);
  if (!compressor)
    return CallFailed(StatusCode::kUnimplemented,
                      "grpc: Decompressor is not installed for grpc-encoding \"" + encoding + "\"");
  auto size = compressor->DecompressedSize(message.payload);
  if (!size)
    return CallFailed(StatusCode::kInternal,
                      "grpc: failed to decompress the received message: " + size.error().message());
  // The declared size is checked before anything is decompressed: with a limit of 1000 bytes, a
  // payload that declares 5000 gives ResourceExhausted and allocates nothing.
  if (*size > receive_limit_)
    return CallFailed(StatusCode::kResourceExhausted,
                      "grpc: received message after decompression larger than max (" +
                          std::to_string(*size) + " vs. " + std::to_string(receive_limit_) + ")");
  std::string out;
  out.reserve(*size);  // one allocation for a message of megabytes
  if (auto st = compressor->Decompress(message.payload, out, receive_limit_); !st)
    return CallFailed(StatusCode::kInternal,
                      "grpc: failed to decompress the received message: " + st.error().message());
  return out;
}

// Registers the context's OnDone once per call; the weak pointer makes a late callback do nothing
// after the call is gone.
CallResult<std::optional<std::string>> ClientCall::Next(const Context& context) {
  std::weak_ptr<ClientCall> weak = weak_from_this();
  if (!watching_) {
    watching_ = true;
    context.OnDone([weak] {
      if (auto self = weak.lock()) {
        thread::MutexLock lock(self->mutex_);
        self->interrupted_ = true;
        self->changed_.NotifyAll();
      }
    });
  }
  const auto deadline = context.Deadline();
  thread::MutexLock lock(mutex_);
  for (;;) {
    auto& queue = reader_.messages();
    if (!queue.empty()) {
      RawMessage message = std::move(queue.front());
      queue.pop_front();
      // Decompression runs unlocked so the connection's thread is not held up meanwhile.
      lock.Unlock();
      auto payload = Decompress(std::move(message));
      if (!payload) {
        Fail(payload.error());
        cancel_();
        return std::unexpected(payload.error());
      }
      return std::optional<std::string>(std::move(*payload));
    }
    // Messages queued before the end are all handed out before the status is.
    if (end_) {
      if (end_->code == StatusCode::kOk) return std::optional<std::string>();
      return std::unexpected(*end_);
    }
    if (interrupted_ || (deadline && Context::Clock::now() >= *deadline)) {
      lock.Unlock();  // reading the context may run our OnDone callback, which locks
      CallError error = FromContext(context);
      Fail(error);
      cancel_();
      return std::unexpected(std::move(error));
    }
    // A wake-up or timeout only goes round the loop again, where the queue, the end and the
    // deadline are checked anew.
    if (deadline) {
      changed_.WaitUntil(mutex_, *deadline);
    } else {
      changed_.Wait(mutex_);
    }
  }
}

// The stream is reset outside the lock, and only when this call ended it.
void ClientCall::Abandon() {
  {
    thread::MutexLock lock(mutex_);
    if (end_) return;
    FinishLocked({StatusCode::kCancelled, "call abandoned"});
  }
  cancel_();
}

}  // namespace pellar::grpc

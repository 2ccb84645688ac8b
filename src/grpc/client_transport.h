#pragma once
// One live HTTP/2 connection of a channel: it starts calls as streams and
// routes what the server sends to them. When the connection ends, every call
// still on it fails with Unavailable and the channel makes a new one.

#include <atomic>
#include <memory>
#include <set>
#include <unordered_map>

#include "grpc/client_call.h"
#include "grpc/http2_connection.h"
#include "lib/thread/mutex.h"

namespace pellar::grpc {

class ClientTransport final : public nghttp2::SessionHandler,
                              public std::enable_shared_from_this<ClientTransport> {
 public:
  // Connects, completes TLS (checking the server against `host`) and starts
  // the connection's thread.
  static Result<std::shared_ptr<ClientTransport>> Connect(
      const openssl::TlsContext& tls, const std::string& host, const std::string& port,
      std::chrono::steady_clock::time_point deadline);
  ~ClientTransport() override;

  bool Usable() const { return !ended_.load(); }
  // Starts `call` as a stream with `headers`; its body must be complete.
  void Start(const std::shared_ptr<ClientCall>& call, nghttp2::Headers headers);
  // A function that resets the call's stream from any thread.
  std::function<void()> Canceller(std::weak_ptr<ClientCall> call);

  void OnHeader(int32_t stream, std::string_view name, std::string_view value) override;
  void OnHeaders(int32_t stream, bool end_stream) override;
  void OnData(int32_t stream, std::string_view data) override;
  void OnEndOfData(int32_t stream) override;
  void OnStreamClose(int32_t stream, uint32_t error_code) override;
  void OnGoAway() override { ended_ = true; }  // calls under way finish; new ones go elsewhere

 private:
  explicit ClientTransport(std::unique_ptr<Http2Connection> connection)
      : connection_(std::move(connection)) {}
  ClientCall* Find(int32_t stream);
  void OnConnectionEnded(const Error& reason);

  std::unique_ptr<Http2Connection> connection_;
  std::atomic<bool> ended_ = false;
  // Every call started here and not yet closed, so none is left waiting.
  thread::Mutex mutex_;
  std::set<std::shared_ptr<ClientCall>> calls_ GUARDED_BY(mutex_);
  // The connection thread's own index of open streams.
  std::unordered_map<int32_t, std::shared_ptr<ClientCall>> streams_;
};

}  // namespace pellar::grpc

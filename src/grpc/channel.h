#pragma once
// The client side of gRPC over HTTP/2 and TLS: one multiplexed connection to
// one server, made when the first call needs it and made again after it
// breaks. Calls made while it cannot be made fail with Unavailable. TLS is
// the only transport, so the metadata of a call (a bearer token) never
// travels in clear. A call that the server never processed (its stream
// refused, or left out by a GOAWAY) is sent once more, within its deadline;
// no more streams are opened than the server allows, the rest wait.

#include <chrono>
#include <memory>
#include <string>

#include "grpc/connection.h"
#include "lib/openssl/tls.h"
#include "lib/thread/mutex.h"

namespace pellar::grpc {

class ClientTransport;

struct ChannelOptions {
  std::string target;     // "host:port"
  std::string roots_pem;  // the certificates trusted to sign the server's
  // The defaults of every call; CallOptions override them.
  std::string compressor = "s2";
  size_t max_receive_message_size = 20'480'000;
  std::chrono::milliseconds connect_timeout{10'000};
};

class Channel final : public Connection, public std::enable_shared_from_this<Channel> {
 public:
  // Checks the options and the trusted roots; connects nothing yet.
  static Result<std::shared_ptr<Channel>> Create(ChannelOptions options);
  ~Channel() override;

  CallStatus Invoke(const Context& context, std::string_view method,
                    const google::protobuf::MessageLite& request,
                    google::protobuf::MessageLite& reply, const CallOptions& options = {}) override;
  CallResult<std::unique_ptr<ClientStream>> OpenStream(const Context& context,
                                                       std::string_view method,
                                                       const google::protobuf::MessageLite& request,
                                                       const CallOptions& options = {}) override;

 private:
  Channel(ChannelOptions options, openssl::TlsContext tls, std::string host, std::string port);
  struct Started;
  CallResult<Started> StartCall(const Context& context, std::string_view method,
                                const google::protobuf::MessageLite& request,
                                const CallOptions& options);
  CallResult<std::shared_ptr<ClientTransport>> Transport(const Context& context);

  ChannelOptions options_;
  openssl::TlsContext tls_;
  std::string host_;
  std::string port_;
  thread::Mutex mutex_;  // held while connecting, so concurrent calls share one connection
  std::shared_ptr<ClientTransport> transport_ GUARDED_BY(mutex_);
};

}  // namespace pellar::grpc

/*
 * A gRPC client channel over TLS and HTTP/2 that shares one transport, connected lazily under a
 * mutex and replaced once it is no longer usable. StartCall checks the context, picks a
 * compressor, frames the serialized request into the call's body, builds the headers and starts
 * the call on the transport. Invoke runs a unary call and sends it again when the server refused
 * it unprocessed. OpenStream returns a stream whose first read may do the same through a restart
 * callback. That callback holds only a weak reference to the channel.
 */
#include "grpc/channel.h"

#include <functional>
#include <utility>

#include "grpc/client_transport.h"
#include "grpc/compressor.h"

namespace pellar::grpc {
namespace {

// "grpc-timeout": at most 8 digits and a unit.
std::string TimeoutHeader(Context::Clock::duration left) {
  // Durations below one millisecond, including deadlines already past, become "1m", so the header
  // always carries a positive value.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  if (ms < 1) ms = 1;
  // For example, 2.5 s gives "2500m", while 30 hours is 108,000,000 ms, too many digits, and gives
  // "108000S", capped at 99,999,999 seconds.
  if (ms < 100'000'000) return std::to_string(ms) + "m";
  return std::to_string(std::min<long long>(ms / 1000, 99'999'999)) + "S";
}

// How often a call the server never processed (RFC 7540 8.1.4: its stream refused, or left out
// by a GOAWAY) is sent again, transparently, within its deadline. More than once: the
// connection a retry went to may itself be going away.
constexpr int kRefusedRetries = 3;

// Starts the same call again: on a stream the server refused unprocessed.
using Restart = std::function<
    CallResult<std::pair<std::shared_ptr<ClientTransport>, std::shared_ptr<ClientCall>>>()>;

// A server stream that reads messages one by one. Before any answer has come it can restart the
// call, on a new transport if need be, when the server refused the stream.
class Http2ClientStream final : public ClientStream {
 public:
  Http2ClientStream(std::shared_ptr<ClientTransport> transport, std::shared_ptr<ClientCall> call,
                    Context context, Restart restart)
      : transport_(std::move(transport)),
        call_(std::move(call)),
        context_(std::move(context)),
        restart_(std::move(restart)) {}
  // Abandoning the call when the reader drops the stream stops it from staying open on the
  // transport.
  ~Http2ClientStream() override { call_->Abandon(); }

  CallResult<bool> Recv(google::protobuf::MessageLite& message) override {
    if (finished_) return false;
    auto next = call_->Next(context_);
    // A restart happens only while restart_ is set, the read failed because of a refusal, and the
    // context is still live, for at most kRefusedRetries restarts.
    for (int attempt = 0;
         !next && restart_ && attempt < kRefusedRetries && call_->Refused() && !context_.Done();
         ++attempt) {
      auto again = restart_();
      // A failed restart ends the stream, and later reads give false.
      if (!again) {
        finished_ = true;
        return std::unexpected(again.error());
      }
      // The transport is swapped with the call, which keeps the connection that the new call runs
      // on alive.
      transport_ = std::move(again->first);
      call_ = std::move(again->second);
      next = call_->Next(context_);
    }
    // Cleared after the first read whatever its outcome, so later reads never send the request
    // again.
    restart_ = nullptr;  // an answer came: the request was processed
    // Both a clean end and an error finish the stream, so later reads give false without touching
    // the call.
    if (!next || !*next) finished_ = true;
    if (!next) return std::unexpected(next.error());
    if (!*next) return false;
    message.Clear();
    if (!message.ParseFromString(**next)) {
      finished_ = true;
      // The remaining messages are not wanted once one fails to parse.
      call_->Abandon();
      return CallFailed(StatusCode::kInternal, "grpc: failed to unmarshal the received message");
    }
    return true;
  }
  // Nothing is left to close: the request body was sent whole, with its end flag, when the call
  // started.
  void CloseSend() override {}

 private:
  std::shared_ptr<ClientTransport> transport_;  // kept alive while the stream is read
  std::shared_ptr<ClientCall> call_;
  Context context_;
  Restart restart_;
  bool finished_ = false;
};

}  // namespace

// Returned together so the caller holds the transport as long as the call.
struct Channel::Started {
  std::shared_ptr<ClientTransport> transport;
  std::shared_ptr<ClientCall> call;
};

// Made only as a shared_ptr, which OpenStream needs for weak_from_this.
Result<std::shared_ptr<Channel>> Channel::Create(ChannelOptions options) {
  auto address = SplitHostPort(options.target);
  if (!address) return Fail(address.error());
  auto tls = openssl::TlsContext::Client(options.roots_pem);
  if (!tls) return Fail(tls.error());
  return std::shared_ptr<Channel>(
      new Channel(std::move(options), std::move(*tls), address->first, address->second));
}

Channel::Channel(ChannelOptions options, openssl::TlsContext tls, std::string host,
                 std::string port)
    : options_(std::move(options)),
      tls_(std::move(tls)),
      host_(std::move(host)),
      port_(std::move(port)) {}

Channel::~Channel() = default;

// The lock keeps two callers from connecting at the same time. Connecting waits until the earlier
// of the connect timeout and the context's deadline, and a failure becomes kUnavailable.
CallResult<std::shared_ptr<ClientTransport>> Channel::Transport(const Context& context) {
  thread::MutexLock lock(mutex_);
  if (transport_ && transport_->Usable()) return transport_;
  auto deadline = Context::Clock::now() + options_.connect_timeout;
  if (auto d = context.Deadline(); d && *d < deadline) deadline = *d;
  auto transport = ClientTransport::Connect(tls_, host_, port_, deadline);
  if (!transport) return CallFailed(StatusCode::kUnavailable, transport.error().message());
  transport_ = std::move(*transport);
  return transport_;
}

CallResult<Channel::Started> Channel::StartCall(const Context& context, std::string_view method,
                                                const google::protobuf::MessageLite& request,
                                                const CallOptions& options) {
  // A context that is already done fails at once, with the deadline and cancellation cases mapped
  // to their gRPC codes.
  if (auto err = context.Err())
    return CallFailed(err->is(ErrorCode::kDeadlineExceeded) ? StatusCode::kDeadlineExceeded
                                                            : StatusCode::kCancelled,
                      err->message());
  // A per-call compressor overrides the channel's; an empty name or "identity" means no
  // compression.
  const std::string& name = options.compressor ? *options.compressor : options_.compressor;
  std::shared_ptr<const Compressor> compressor;
  if (!name.empty() && name != "identity") {
    compressor = FindCompressor(name);
    if (!compressor)
      return CallFailed(StatusCode::kInternal,
                        "grpc: Compressor is not installed for requested "
                        "grpc-encoding \"" +
                            name + "\"");
  }
  auto transport = Transport(context);
  if (!transport) return std::unexpected(transport.error());

  // The per-call receive limit, or else the channel's, caps the size of a reply message.
  auto call = std::make_shared<ClientCall>(
      options.max_receive_message_size.value_or(options_.max_receive_message_size));
  std::string serialized;
  if (!request.SerializeToString(&serialized))
    return CallFailed(StatusCode::kInternal, "grpc: error while marshaling the request");
  nghttp2::Body& body = call->body();
  if (compressor) {
    // Compressed straight into the body, behind a prefix filled in afterwards.
    AppendMessage(body.data, {}, true);
    if (auto st = compressor->Compress(serialized, body.data); !st)
      return CallFailed(StatusCode::kInternal,
                        "grpc: error while compressing: " + st.error().message());
    // The length is the body minus its prefix: 100 compressed bytes make a 105-byte body, with 100
    // written at offset 0.
    SetMessageLength(body.data, 0, body.data.size() - 5);
  } else {
    AppendMessage(body.data, serialized, false);
  }
  // A request is the whole body, so the stream is half-closed as soon as it is sent.
  body.end = true;

  nghttp2::Headers headers = {
      {":method", "POST"},
      {":scheme", "https"},
      {":path", std::string(method)},
      {":authority", host_ + ":" + port_},
      {"content-type", "application/grpc"},
      {"te", "trailers"},
      {"user-agent", "pellar-grpc/1"},
  };
  if (compressor) {
    headers.push_back({"grpc-encoding", std::string(compressor->Name())});
    headers.push_back({"grpc-accept-encoding", std::string(compressor->Name())});
  }
  // The time left is measured here, just before the call starts.
  if (auto deadline = context.Deadline())
    headers.push_back({"grpc-timeout", TimeoutHeader(*deadline - Context::Clock::now())});
  // Metadata is appended after the fixed headers.
  for (const auto& [key, value] : options.metadata) headers.push_back({key, value});

  // The canceller is attached before Start, so it is in place as soon as the transport begins work
  // on the call.
  call->SetCanceller((*transport)->Canceller(call));
  (*transport)->Start(call, std::move(headers));
  return Started{std::move(*transport), std::move(call)};
}

CallStatus Channel::Invoke(const Context& context, std::string_view method,
                           const google::protobuf::MessageLite& request,
                           google::protobuf::MessageLite& reply, const CallOptions& options) {
  // Each attempt starts a fresh call, and with kRefusedRetries at 3 the request is sent at most
  // four times.
  for (int attempt = 0;; ++attempt) {
    auto started = StartCall(context, method, request, options);
    if (!started) return std::unexpected(started.error());
    auto& call = *started->call;
    auto first = call.Next(context);
    if (!first) {
      // A request the server never processed is sent again, as gRPC clients do.
      if (attempt < kRefusedRetries && call.Refused() && !context.Done()) continue;
      return std::unexpected(first.error());
    }
    // A stream that ended cleanly without a message is an error for a unary call.
    if (!*first) return CallFailed(StatusCode::kInternal, "grpc: the server sent no reply message");
    // The second read must be the end of the stream, because a unary reply holds exactly one
    // message.
    auto end = call.Next(context);
    if (!end) return std::unexpected(end.error());
    if (*end) {
      // The call is abandoned, since any further messages are not wanted.
      call.Abandon();
      return CallFailed(StatusCode::kInternal, "grpc: the server sent more than one reply message");
    }
    reply.Clear();
    if (!reply.ParseFromString(**first))
      return CallFailed(StatusCode::kInternal, "grpc: failed to unmarshal the received message");
    return {};
  }
}

CallResult<std::unique_ptr<ClientStream>> Channel::OpenStream(
    const Context& context, std::string_view method, const google::protobuf::MessageLite& request,
    const CallOptions& options) {
  auto started = StartCall(context, method, request, options);
  if (!started) return std::unexpected(started.error());
  // The closure owns a copy of the request, because the caller's request may be gone by the time a
  // restart sends it again.
  std::shared_ptr<google::protobuf::MessageLite> copy(request.New());
  copy->CheckTypeAndMergeFrom(request);
  // The weak pointer means the stream does not keep the channel alive. The method is copied into a
  // string because the view it came from may not outlive the stream.
  Restart restart = [weak = weak_from_this(), context, method = std::string(method), copy,
                     options]()
      -> CallResult<std::pair<std::shared_ptr<ClientTransport>, std::shared_ptr<ClientCall>>> {
    auto self = weak.lock();
    // With the channel destroyed, nothing is left to restart the call on.
    if (!self) return CallFailed(StatusCode::kCancelled, "the channel is gone");
    auto again = self->StartCall(context, method, *copy, options);
    if (!again) return std::unexpected(again.error());
    return std::make_pair(std::move(again->transport), std::move(again->call));
  };
  return std::make_unique<Http2ClientStream>(std::move(started->transport),
                                             std::move(started->call), context, std::move(restart));
}

}  // namespace pellar::grpc

/*
 * Thin wrappers over the shared grpc::Connection. ChangeEvents opens the server stream and hands
 * it to a ChangeEventsStream, whose Recv reads one event per call; Wipe and Cleanup are unary
 * invokes that fill a Response. Each method returns the connection's error unchanged.
 */
#include "services/library/v1/service_client.h"

namespace pellar::libraryv1 {

grpc::CallResult<std::optional<ChangeEvent>> ChangeEventsStream::Recv() {
  ChangeEvent event;
  auto got = stream_->Recv(event);
  if (!got) return std::unexpected(got.error());
  // A successful read that yields false means the stream ended cleanly, so it is reported as an
  // empty optional, not an error.
  if (!*got) return std::optional<ChangeEvent>();
  return std::optional<ChangeEvent>(std::move(event));
}

grpc::CallResult<std::unique_ptr<ChangeEventsStream>> ServiceClient::ChangeEvents(
    const Context& context, const ChangeEventRequest& request,
    const grpc::CallOptions& options) const {
  auto stream =
      connection_->OpenStream(context, "/library.v1.Service/ChangeEvents", request, options);
  if (!stream) return std::unexpected(stream.error());
  return std::make_unique<ChangeEventsStream>(std::move(*stream));
}

grpc::CallResult<Response> ServiceClient::Wipe(const Context& context, const WipeRequest& request,
                                               const grpc::CallOptions& options) const {
  // Invoke fills reply in place, and reply is returned only when the call succeeded.
  Response reply;
  auto st = connection_->Invoke(context, "/library.v1.Service/Wipe", request, reply, options);
  if (!st) return std::unexpected(st.error());
  return reply;
}

grpc::CallResult<Response> ServiceClient::Cleanup(const Context& context,
                                                  const CleanupRequest& request,
                                                  const grpc::CallOptions& options) const {
  Response reply;
  auto st = connection_->Invoke(context, "/library.v1.Service/Cleanup", request, reply, options);
  if (!st) return std::unexpected(st.error());
  return reply;
}

}  // namespace pellar::libraryv1

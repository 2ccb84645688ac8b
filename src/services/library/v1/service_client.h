#pragma once
// The client of "library.v1.Service": the stream of change events that the
// library sync follows, and the two unary methods nothing in Pellar calls.

#include <memory>
#include <optional>

#include "grpc/connection.h"
#include "services/library/v1/library.pb.h"

namespace pellar::libraryv1 {

using ::library::v1::ChangeEvent;
using ::library::v1::ChangeEventRequest;
using ::library::v1::CleanupRequest;
using ::library::v1::Response;
using ::library::v1::WipeRequest;

// Service_ChangeEventsClient: the reading end of one ChangeEvents stream.
class ChangeEventsStream {
 public:
  explicit ChangeEventsStream(std::unique_ptr<grpc::ClientStream> stream)
      : stream_(std::move(stream)) {}
  // Waits for the next event, a new message each time; nullopt when the
  // service ended the stream normally; the call's error otherwise. After
  // either, the stream gives nothing more.
  grpc::CallResult<std::optional<ChangeEvent>> Recv();
  // Harmless: ChangeEvents already closed the sending side.
  void CloseSend() { stream_->CloseSend(); }

 private:
  std::unique_ptr<grpc::ClientStream> stream_;
};

// Holds the connection and nothing else; any task may use it.
class ServiceClient {
 public:
  explicit ServiceClient(std::shared_ptr<grpc::Connection> connection)
      : connection_(std::move(connection)) {}

  // Opens "/library.v1.Service/ChangeEvents", sends `request` as its only
  // message and closes the sending side; a failure is returned unchanged.
  grpc::CallResult<std::unique_ptr<ChangeEventsStream>> ChangeEvents(
      const Context& context, const ChangeEventRequest& request,
      const grpc::CallOptions& options = {}) const;
  grpc::CallResult<Response> Wipe(const Context& context, const WipeRequest& request,
                                  const grpc::CallOptions& options = {}) const;
  grpc::CallResult<Response> Cleanup(const Context& context, const CleanupRequest& request,
                                     const grpc::CallOptions& options = {}) const;

 private:
  std::shared_ptr<grpc::Connection> connection_;
};

inline std::unique_ptr<ServiceClient> NewServiceClient(
    std::shared_ptr<grpc::Connection> connection) {
  return std::make_unique<ServiceClient>(std::move(connection));
}

}  // namespace pellar::libraryv1

/*
 * Implements ServiceClient with one forwarding method per entry of PELLAR_APIV1_METHODS. Each
 * method sends its request through the shared connection under the method's path. The client holds
 * only the connection pointer, so every call goes through that one connection. The connection
 * stays alive as long as this client or any other holder keeps it.
 */
#include "services/api/v1/service_client.h"

namespace pellar::apiv1 {
namespace {

// serviceClient: holds the connection and nothing else.
class Client final : public ServiceClient {
 public:
  explicit Client(std::shared_ptr<grpc::Connection> connection)
      : connection_(std::move(connection)) {}

// Each generated override passes its own name as text, so the path comes from the macro entry:
// TrackFind calls /api.v1.Service/TrackFind.
#define PELLAR_APIV1_DEFINE(name, Request, Response)                          \
  CallResult<api::Response> name(const Context& c, const api::Request& r,     \
                                 const grpc::CallOptions& o) const override { \
    return Call<api::Response>(#name, c, r, o);                               \
  }
  PELLAR_APIV1_METHODS(PELLAR_APIV1_DEFINE)
#undef PELLAR_APIV1_DEFINE

 private:
  template <class Reply>
  CallResult<Reply> Call(std::string_view method, const Context& context,
                         const google::protobuf::MessageLite& request,
                         const grpc::CallOptions& options) const {
    // A fresh reply is made for each call. On error it is dropped and the connection's error is
    // returned unchanged.
    Reply reply;
    auto status = connection_->Invoke(context, MethodPath(method), request, reply, options);
    if (!status) return std::unexpected(status.error());
    return reply;
  }

  std::shared_ptr<grpc::Connection> connection_;
};

}  // namespace

std::string MethodPath(std::string_view method) { return "/api.v1.Service/" + std::string(method); }

std::unique_ptr<ServiceClient> NewServiceClient(std::shared_ptr<grpc::Connection> connection) {
  return std::make_unique<Client>(std::move(connection));
}

}  // namespace pellar::apiv1

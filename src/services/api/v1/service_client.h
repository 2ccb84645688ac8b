#pragma once
// The client of the cloud library service "api.v1.Service": one unary call
// per method the library sync uses, in the service's own order. Each call
// sends the caller's request unchanged and gives a newly made reply, or the
// call's error exactly as the connection gave it; the connection adds the
// compression, the receive limit, the token and any retries.

#include <memory>
#include <string_view>

#include "grpc/connection.h"
#include "services/api/v1/api.pb.h"
#include "services/api/v1/methods.h"

namespace pellar::apiv1 {

namespace api = ::api::v1;
template <class T>
using CallResult = grpc::CallResult<T>;

// "/api.v1.Service/" and the method's name.
std::string MethodPath(std::string_view method);

class ServiceClient {
 public:
  virtual ~ServiceClient() = default;

// One call per method of methods.h:
//   CallResult<api::Response> Name(const Context&, const api::Request&,
//                                  const grpc::CallOptions& = {}) const;
#define PELLAR_APIV1_DECLARE(name, Request, Response)                                         \
  virtual CallResult<api::Response> name(const Context& context, const api::Request& request, \
                                         const grpc::CallOptions& options = {}) const = 0;
  PELLAR_APIV1_METHODS(PELLAR_APIV1_DECLARE)
#undef PELLAR_APIV1_DECLARE
};

// A client over `connection`, which it shares and does not own alone.
std::unique_ptr<ServiceClient> NewServiceClient(std::shared_ptr<grpc::Connection> connection);

}  // namespace pellar::apiv1

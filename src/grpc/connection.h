#pragma once
// What a generated-style client needs of a gRPC connection: a unary call and
// a server-streaming call. Channel is the real one; wrappers (a token layer,
// a retry layer) implement it over another Connection.

#include <google/protobuf/message_lite.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grpc/status.h"
#include "lib/context/context.h"

namespace pellar::grpc {

using Metadata = std::vector<std::pair<std::string, std::string>>;

// Per-call settings; what is left empty comes from the connection's defaults.
struct CallOptions {
  Metadata metadata;                               // extra request headers, lower-case names
  std::optional<std::string> compressor;           // "" sends uncompressed
  std::optional<size_t> max_receive_message_size;  // bytes, after decompression
};

// The reading end of a server-streaming call.
class ClientStream {
 public:
  virtual ~ClientStream() = default;
  // Fills `message` with the next one and gives true; false when the server
  // ended the stream with OK; the call's error otherwise. After false or an
  // error the stream gives nothing more.
  virtual CallResult<bool> Recv(google::protobuf::MessageLite& message) = 0;
  // The request was the only message, so the sending side is already closed;
  // this exists so callers can say they are done sending, harmlessly.
  virtual void CloseSend() = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // Sends `request` to `method` ("/package.Service/Method") and fills `reply`.
  virtual CallStatus Invoke(const Context& context, std::string_view method,
                            const google::protobuf::MessageLite& request,
                            google::protobuf::MessageLite& reply,
                            const CallOptions& options = {}) = 0;
  // Opens a server stream with `request` as its one message, sending side closed.
  virtual CallResult<std::unique_ptr<ClientStream>> OpenStream(
      const Context& context, std::string_view method, const google::protobuf::MessageLite& request,
      const CallOptions& options = {}) = 0;
};

}  // namespace pellar::grpc

#pragma once
// A gRPC server on 127.0.0.1 for tests, on the same HTTP/2 and TLS code as
// the client: TLS from the shared test authority, "s2" both ways, a handler
// per method, a record of the calls received and faults to inject.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "grpc/socket.h"
#include "grpc/status.h"
#include "lib/errors/error.h"
#include "lib/thread/mutex.h"

namespace pellar::fakes {

class ServerConnection;

// One call as its handler sees it. Send, Finish and Reset may be called from
// the handler's thread; a call that the handler leaves unfinished ends OK.
class ServerCall {
 public:
  const std::string& method() const { return method_; }
  // A request header ("authorization", "grpc-encoding" ...), "" when absent.
  std::string Header(const std::string& name) const;
  const std::string& request() const { return request_; }

  // Sends a reply message, compressed with "s2" when the client asked for it.
  void Send(std::string_view message);
  // Sends bytes as they are: a hand-made message prefix and payload.
  void SendRaw(std::string data);
  void Finish(grpc::StatusCode code, std::string message = "");
  // Breaks the stream (RST_STREAM with INTERNAL_ERROR).
  void Reset();
  // Tells the client to start no more calls on this connection.
  void GoAway();
  // Drops the whole connection, every call on it included.
  void DropConnection();
  // Waits until the client has gone (it cancelled, or the stream ended) or
  // `timeout` passes; true when it has gone.
  bool WaitGone(std::chrono::milliseconds timeout);

 private:
  friend class ServerConnection;
  friend class GrpcServer;
  std::shared_ptr<ServerConnection> connection_;
  int32_t stream_ = 0;
  std::string method_;
  std::map<std::string, std::string> headers_;
  std::string request_;
  bool compress_ = false;
  bool finished_ = false;
  struct Gone {
    thread::Mutex mutex;
    thread::CondVar cv;
    bool gone GUARDED_BY(mutex) = false;
  };
  std::shared_ptr<Gone> gone_ = std::make_shared<Gone>();
};

using Handler = std::function<void(ServerCall&)>;

// What the server does to a call before (or instead of) its handler.
struct Fault {
  enum class Kind {
    kStatus,     // answer `code` and `message` without running the handler
    kDelay,      // wait `delay` (or until the client goes), then run the handler
    kOversize,   // reply with a message prefix that declares `size` bytes
    kCorruptS2,  // reply with an "s2" message whose checksum is wrong
    kReset,      // break the stream without an answer
    kDrop,       // drop the connection
    kGoAway,     // announce a graceful GOAWAY, then run the handler
  };
  Kind kind = Kind::kStatus;
  grpc::StatusCode code = grpc::StatusCode::kUnavailable;
  std::string message;
  std::chrono::milliseconds delay{0};
  size_t size = 0;
  int times = -1;  // how many calls it hits; -1: every call
};

struct ReceivedCall {
  std::string method;
  std::map<std::string, std::string> headers;
  std::string request;  // the decompressed message
  bool compressed = false;
};

struct GrpcServerOptions {
  // Streams a client may have open at once on one connection; the rest are refused.
  uint32_t max_concurrent_streams = 1000;
  // The port to listen on; 0 takes a free one.
  uint16_t port = 0;
};

class GrpcServer {
 public:
  // Listens on 127.0.0.1, at a free port unless one is chosen.
  static Result<std::unique_ptr<GrpcServer>> Start(GrpcServerOptions options = {});
  ~GrpcServer();  // Stop

  // "127.0.0.1:port", and the PEM a client trusts it by.
  std::string target() const;
  uint16_t port() const;
  std::string roots_pem() const;

  // Handlers are set before calls come; a method without one answers Unimplemented.
  void Handle(const std::string& method, Handler handler);
  // Adds a fault for `method` ("" for every method); faults apply in order.
  void Inject(const std::string& method, Fault fault);
  void ClearFaults();
  // The "Unauthenticated once" fault, which the token layer of a client must survive.
  void FailOnceUnauthenticated(const std::string& method = "");

  std::vector<ReceivedCall> calls() const;
  int connections_accepted() const;
  void Stop();

 private:
  friend class ServerConnection;
  GrpcServer() = default;
  void AcceptLoop();
  // Shakes hands over TLS on a thread of its own, then serves the connection.
  void ShakeHands(grpc::Socket socket);
  void WorkerLoop();
  void Dispatch(std::unique_ptr<ServerCall> call, bool compressed);
  static void RunCall(ServerCall& call, const std::optional<Fault>& fault, const Handler& handler);
  std::optional<Fault> TakeFault(const std::string& method);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pellar::fakes

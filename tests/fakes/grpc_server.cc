#include "fakes/grpc_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <optional>
#include <set>
#include <thread>

#include "compressor/s2.h"
#include "compressor/s2_stream.h"
#include "fakes/test_certificates.h"
#include "grpc/compressor.h"
#include "grpc/http2_connection.h"
#include "grpc/message_reader.h"
#include "lib/log/log.h"
#include "testing/eventually.h"

namespace pellar::fakes {

using grpc::StatusCode;

namespace {
// 64 << 20 bytes is 64 MiB, the cap both on the framed request the reader accepts and on its
// decompressed size.
constexpr size_t kRequestLimit = 64 << 20;
// The HTTP/2 INTERNAL_ERROR code, used for every stream reset here.
constexpr uint32_t kInternalError = 0x2;
}  // namespace

// One accepted connection; its streams live on the connection's thread.
class ServerConnection final : public nghttp2::SessionHandler,
                               public std::enable_shared_from_this<ServerConnection> {
 public:
  ServerConnection(GrpcServer& server, std::unique_ptr<grpc::Http2Connection> connection)
      : server_(server), connection_(std::move(connection)) {}
  // Stopping here means that releasing the last ServerCall holding this connection also stops its
  // HTTP/2 connection.
  ~ServerConnection() override { connection_->Stop(); }

  // On a connection error, every stream's gone flag is raised so that handlers blocked in WaitGone
  // wake up.
  Status Start(uint32_t max_concurrent_streams) {
    return connection_->Start(nghttp2::Side::kServer, *this,
                              [this](const Error&) {
                                for (auto& [id, stream] : streams_) MarkGone(stream);
                              },
                              {.max_concurrent_streams = max_concurrent_streams});
  }
  void Stop() { connection_->Stop(); }

  // From handler threads; each runs on the connection's thread.
  void Send(int32_t id, std::string bytes, bool compressed) {
    // The stream is looked up again on the connection's thread because it may have closed since
    // the handler ran; in that case the bytes are dropped. The first Send submits the response
    // headers, and Resume makes the session pull the appended bytes from the body.
    connection_->Post([this, id, bytes = std::move(bytes), compressed](nghttp2::Session& s) {
      auto* stream = Find(id);
      if (!stream) return;
      StartResponse(s, id, *stream, compressed);
      stream->body.data += bytes;
      s.Resume(id);
    });
  }
  void Finish(int32_t id, StatusCode code, std::string message) {
    connection_->Post([this, id, code, message = std::move(message)](nghttp2::Session& s) {
      auto* stream = Find(id);
      if (!stream) return;
      nghttp2::Headers status = {{"grpc-status", std::to_string(static_cast<int>(code))}};
      if (!message.empty()) status.push_back({"grpc-message", grpc::EncodeStatusMessage(message)});
      // With no headers sent yet, the status goes out in a single header block with no body
      // (nullptr), and the stream ends there.
      if (!stream->started) {  // Trailers-Only
        nghttp2::Headers headers = {{":status", "200"}, {"content-type", "application/grpc"}};
        headers.insert(headers.end(), status.begin(), status.end());
        stream->started = true;
        if (!s.SubmitResponse(id, headers, nullptr)) s.Reset(id, kInternalError);
        return;
      }
      // Otherwise the status rides as trailers after the body data already queued, and end tells
      // the body to finish once drained.
      stream->body.trailers = std::move(status);
      stream->body.end = true;
      s.Resume(id);
    });
  }
  void Reset(int32_t id) {
    connection_->Post([id](nghttp2::Session& s) { s.Reset(id, kInternalError); });
  }
  // Closes the whole connection, so every other stream on it fails too.
  void Drop() { connection_->Close(); }
  bool Post(grpc::Http2Connection::Task task) { return connection_->Post(std::move(task)); }

  // The first header creates the stream's entry; a repeated name keeps only its last value.
  void OnHeader(int32_t id, std::string_view name, std::string_view value) override {
    streams_[id].headers.insert_or_assign(std::string(name), std::string(value));
  }
  // A request that ends with its headers carries no message, so Complete answers it with
  // kInternal.
  void OnHeaders(int32_t id, bool end_stream) override {
    if (end_stream) Complete(id);
  }
  void OnData(int32_t id, std::string_view data) override {
    auto* stream = Find(id);
    // If the reader rejects the data, for example beyond kRequestLimit, the stream is reset
    // instead of being handed to a handler.
    if (stream && !stream->reader.Feed(data))
      connection_->Post([id](nghttp2::Session& s) { s.Reset(id, kInternalError); });
  }
  void OnEndOfData(int32_t id) override { Complete(id); }
  // After erasing, later Send and Finish posts for this id find nothing and are ignored.
  void OnStreamClose(int32_t id, uint32_t) override {
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    MarkGone(it->second);
    streams_.erase(it);
  }

 private:
  struct Stream {
    std::map<std::string, std::string> headers;
    grpc::MessageReader reader{kRequestLimit};
    nghttp2::Body body;
    bool started = false;
    // Shared with the ServerCall, so that a handler thread can wait until the client is gone.
    std::shared_ptr<ServerCall::Gone> gone;
  };

  Stream* Find(int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : &it->second;
  }

  static void MarkGone(Stream& stream) {
    if (!stream.gone) return;
    thread::MutexLock lock(stream.gone->mutex);
    stream.gone->gone = true;
    stream.gone->cv.NotifyAll();
  }

  // Idempotent per stream. The body is passed by address, so the session reads later appends
  // straight from the Stream entry.
  void StartResponse(nghttp2::Session& s, int32_t id, Stream& stream, bool compressed) {
    if (stream.started) return;
    stream.started = true;
    nghttp2::Headers headers = {{":status", "200"}, {"content-type", "application/grpc"}};
    if (compressed) headers.push_back({"grpc-encoding", "s2"});
    if (!s.SubmitResponse(id, headers, &stream.body)) s.Reset(id, kInternalError);
  }

  // The client has sent its whole request: hand it to a handler.
  void Complete(int32_t id) {
    // gone is linked before validation, yet a rejected call is simply dropped; the reply goes
    // through Finish on this connection.
    auto* stream = Find(id);
    if (!stream) return;
    auto call = std::make_unique<ServerCall>();
    call->connection_ = shared_from_this();
    call->stream_ = id;
    call->method_ = stream->headers[":path"];
    call->headers_ = stream->headers;
    // A substring match: an accept list such as "identity,s2" turns compressed replies on.
    call->compress_ = stream->headers["grpc-accept-encoding"].find("s2") != std::string::npos;
    stream->gone = call->gone_;
    auto& messages = stream->reader.messages();
    bool compressed = false;
    // Exactly one message is required, and AtBoundary rejects a trailing partial frame.
    if (messages.size() != 1 || !stream->reader.AtBoundary()) {
      Finish(id, StatusCode::kInternal, "expected exactly one request message");
      return;
    }
    compressed = messages.front().compressed;
    if (compressed) {
      // The compressor is chosen by the request's grpc-encoding header; an unknown name fails the
      // call like a bad payload.
      auto compressor = grpc::FindCompressor(stream->headers["grpc-encoding"]);
      if (!compressor ||
          !compressor->Decompress(messages.front().payload, call->request_, kRequestLimit)) {
        Finish(id, StatusCode::kInternal, "could not decompress the request");
        return;
      }
    } else {
      call->request_ = std::move(messages.front().payload);
    }
    server_.Dispatch(std::move(call), compressed);
  }

  GrpcServer& server_;
  std::unique_ptr<grpc::Http2Connection> connection_;
  std::map<int32_t, Stream> streams_;
};

// An absent header reads as an empty string.
std::string ServerCall::Header(const std::string& name) const {
  auto it = headers_.find(name);
  return it == headers_.end() ? "" : it->second;
}

// With compression, the whole message is encoded as one s2 stream and framed with the compressed
// flag set.
void ServerCall::Send(std::string_view message) {
  std::string framed;
  if (compress_) {
    std::string packed = compressor::EncodeStream(message);
    grpc::AppendMessage(framed, packed, true);
  } else {
    grpc::AppendMessage(framed, message, false);
  }
  connection_->Send(stream_, std::move(framed), compress_);
}

// Skips framing entirely; the faults use it to send malformed bytes.
void ServerCall::SendRaw(std::string data) {
  connection_->Send(stream_, std::move(data), compress_);
}

// Only the first Finish counts, so the Finish(kOk) after a handler is a no-op when the handler
// already finished.
void ServerCall::Finish(StatusCode code, std::string message) {
  if (finished_) return;
  finished_ = true;
  connection_->Finish(stream_, code, std::move(message));
}

// Marking the call finished stops RunCall's closing Finish from posting a status on a reset
// stream.
void ServerCall::Reset() {
  finished_ = true;
  connection_->Reset(stream_);
}

// Does not finish the call: the handler still runs after GOAWAY is sent.
void ServerCall::GoAway() {
  connection_->Post([id = stream_](nghttp2::Session& s) { s.GoAway(id); });
}

void ServerCall::DropConnection() {
  finished_ = true;
  connection_->Drop();
}

// Returns true only if the stream closed or its connection failed before the deadline.
bool ServerCall::WaitGone(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  thread::MutexLock lock(gone_->mutex);
  while (!gone_->gone && gone_->cv.WaitUntil(gone_->mutex, until)) {
  }
  return gone_->gone;
}

struct GrpcServer::Impl {
  grpc::Socket listener;
  openssl::TlsContext tls;
  std::string target;
  uint16_t port = 0;
  // Written once by Stop to wake the acceptor's poll.
  int wake_fd = -1;
  // Read by the acceptor and worker threads; atomic so the acceptor can check it without the
  // mutex.
  std::atomic<bool> stopping = false;
  std::thread acceptor;

  mutable thread::Mutex mutex;
  std::map<std::string, Handler> handlers GUARDED_BY(mutex);
  std::vector<std::pair<std::string, Fault>> faults GUARDED_BY(mutex);
  std::vector<ReceivedCall> calls GUARDED_BY(mutex);
  std::vector<std::shared_ptr<ServerConnection>> connections GUARDED_BY(mutex);
  // A TLS handshake each, so that a slow one holds up neither the accepts nor the others; the
  // sockets still shaking hands, shut down at Stop.
  std::vector<std::thread> handshakes GUARDED_BY(mutex);
  std::set<int> handshaking GUARDED_BY(mutex);
  // Handlers run on a pool that grows while every thread is busy.
  std::deque<std::function<void()>> jobs GUARDED_BY(mutex);
  thread::CondVar job_added;
  thread::CondVar workers_done;
  // workers counts live pool threads, idle those waiting for a job, and accepted the handshakes
  // that succeeded.
  int workers GUARDED_BY(mutex) = 0;
  int idle GUARDED_BY(mutex) = 0;
  int accepted GUARDED_BY(mutex) = 0;
  GrpcServerOptions options;

  explicit Impl(openssl::TlsContext context) : tls(std::move(context)) {}
};

Result<std::unique_ptr<GrpcServer>> GrpcServer::Start(GrpcServerOptions options) {
  compressor::RegisterS2();
  const auto& certificates = SharedTestCertificates();
  auto tls = openssl::TlsContext::Server(certificates.server_pem, certificates.server_key_pem);
  if (!tls) return Fail(tls.error());
  auto listener = grpc::ListenTcp("127.0.0.1", options.port);
  if (!listener)
    return Fail(
        listener.error().wrap("could not listen on 127.0.0.1:" + std::to_string(options.port)));
  std::unique_ptr<GrpcServer> server(new GrpcServer);
  server->impl_ = std::make_unique<Impl>(std::move(*tls));
  auto& impl = *server->impl_;
  impl.options = options;
  impl.port = static_cast<uint16_t>(grpc::LocalPort(*listener));
  impl.target = "127.0.0.1:" + std::to_string(impl.port);
  impl.listener = std::move(*listener);
  impl.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The thread holds a raw pointer; Stop, run by the destructor, joins it before Impl goes away.
  impl.acceptor = std::thread([s = server.get()] { s->AcceptLoop(); });
  return server;
}

GrpcServer::~GrpcServer() { Stop(); }

std::string GrpcServer::target() const { return impl_->target; }
uint16_t GrpcServer::port() const { return impl_->port; }
// The CA that clients must trust to accept this server's certificate.
std::string GrpcServer::roots_pem() const { return SharedTestCertificates().ca_pem; }

void GrpcServer::Handle(const std::string& method, Handler handler) {
  thread::MutexLock lock(impl_->mutex);
  impl_->handlers[method] = std::move(handler);
}

// Faults are kept in insertion order, and TakeFault uses the first that matches.
void GrpcServer::Inject(const std::string& method, Fault fault) {
  thread::MutexLock lock(impl_->mutex);
  impl_->faults.emplace_back(method, std::move(fault));
}

void GrpcServer::ClearFaults() {
  thread::MutexLock lock(impl_->mutex);
  impl_->faults.clear();
}

void GrpcServer::FailOnceUnauthenticated(const std::string& method) {
  Inject(method, Fault{.kind = Fault::Kind::kStatus,
                       .code = StatusCode::kUnauthenticated,
                       .message = "token expired",
                       .times = 1});
}

std::vector<ReceivedCall> GrpcServer::calls() const {
  thread::MutexLock lock(impl_->mutex);
  return impl_->calls;
}

int GrpcServer::connections_accepted() const {
  thread::MutexLock lock(impl_->mutex);
  return impl_->accepted;
}

// An empty method matches every call. A count of 1 is copied, drops to 0 and is erased, so only
// one call sees it; a count of 0 or below never runs out.
std::optional<Fault> GrpcServer::TakeFault(const std::string& method) {
  thread::MutexLock lock(impl_->mutex);
  for (auto it = impl_->faults.begin(); it != impl_->faults.end(); ++it) {
    if (!it->first.empty() && it->first != method) continue;
    Fault fault = it->second;
    if (it->second.times > 0 && --it->second.times == 0) impl_->faults.erase(it);
    return fault;
  }
  return std::nullopt;
}

void GrpcServer::AcceptLoop() {
  auto& impl = *impl_;
  while (!impl.stopping) {
    pollfd fds[2] = {{impl.listener.fd(), POLLIN, 0}, {impl.wake_fd, POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is retried.
    if (::poll(fds, 2, -1) < 0) continue;
    if (impl.stopping) break;
    auto socket = grpc::AcceptTcp(impl.listener);
    // Failed accepts and empty sockets are skipped; the loop keeps going.
    if (!socket || !*socket) continue;
    thread::MutexLock lock(impl.mutex);
    // The descriptor is recorded before the thread starts, so Stop can shut it down mid-handshake.
    impl.handshaking.insert(socket->fd());
    impl.handshakes.emplace_back(
        [this, s = std::move(*socket)]() mutable { ShakeHands(std::move(s)); });
  }
}

void GrpcServer::ShakeHands(grpc::Socket socket) {
  auto& impl = *impl_;
  auto session = openssl::TlsSession::Server(impl.tls, socket.fd());
  // Only a client that gave up (or Stop) ends a handshake before the tests' patience does.
  const bool shaken =
      session && grpc::HandshakeTls(*session, socket,
                                    std::chrono::steady_clock::now() + pellar::testing::kPatience);
  {
    thread::MutexLock lock(impl.mutex);
    impl.handshaking.erase(socket.fd());
    // A socket that finished its handshake after Stop began is dropped instead of joining
    // connections.
    if (!shaken || impl.stopping) return;
    ++impl.accepted;  // counted before any call on it can finish
  }
  auto connection = std::make_shared<ServerConnection>(
      *this, std::make_unique<grpc::Http2Connection>(std::move(socket), std::move(*session)));
  // A connection that fails to start is released right away and never listed.
  if (!connection->Start(impl.options.max_concurrent_streams)) return;
  thread::MutexLock lock(impl.mutex);
  // Stop takes the connections only once every handshake ended: none is left running.
  impl.connections.push_back(std::move(connection));
}

void GrpcServer::Dispatch(std::unique_ptr<ServerCall> call, bool compressed) {
  // The fault is taken first, and the call is recorded even when a fault replaces its handler.
  auto fault = TakeFault(call->method());
  thread::MutexLock lock(impl_->mutex);
  impl_->calls.push_back({call->method(), call->headers_, call->request(), compressed});
  Handler handler;
  // The handler is copied, so a later Handle for the same method does not affect calls already
  // queued.
  if (auto it = impl_->handlers.find(call->method()); it != impl_->handlers.end())
    handler = it->second;
  impl_->jobs.push_back([call = std::shared_ptr<ServerCall>(std::move(call)), fault, handler] {
    RunCall(*call, fault, handler);
  });
  // An idle worker that was woken has not taken its job yet: each queued job needs an idle
  // worker of its own, or a stream that never ends would hold up the calls queued behind it.
  if (impl_->jobs.size() <= static_cast<size_t>(impl_->idle)) {
    impl_->job_added.NotifyOne();
    return;
  }
  // Counted before the thread starts, so Stop also waits for a worker that has not run yet.
  ++impl_->workers;  // every worker is busy (handlers may block): one more
  std::thread([this] { WorkerLoop(); }).detach();
}

void GrpcServer::WorkerLoop() {
  thread::MutexLock lock(impl_->mutex);
  for (;;) {
    ++impl_->idle;
    while (impl_->jobs.empty() && !impl_->stopping) impl_->job_added.Wait(impl_->mutex);
    --impl_->idle;
    if (impl_->jobs.empty()) break;  // stopping
    auto job = std::move(impl_->jobs.front());
    impl_->jobs.pop_front();
    lock.Unlock();
    // Runs without the mutex, so handlers may call back into the server or block.
    job();
    // This happens before relocking, so a connection destroyed here is stopped while the server
    // mutex is not held.
    job = nullptr;  // may end the connection's last user
    lock.Lock();
  }
  // Stop waits on this until the count reaches zero.
  --impl_->workers;
  impl_->workers_done.NotifyAll();
}

void GrpcServer::RunCall(ServerCall& c, const std::optional<Fault>& fault, const Handler& handler) {
  if (fault) {
    switch (fault->kind) {
      case Fault::Kind::kStatus:
        c.Finish(fault->code, fault->message);
        return;
      case Fault::Kind::kDelay:
        // If the client leaves during the delay, the handler never runs; otherwise it runs late.
        if (c.WaitGone(fault->delay)) return;
        break;
      case Fault::Kind::kOversize: {
        const auto n = static_cast<uint32_t>(fault->size);
        // A 5-byte gRPC frame header: flag 0, then fault->size as a big-endian length. Only 1024
        // bytes follow, so a size of 5000000 promises far more than is sent.
        std::string prefix = {'\0', static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                              static_cast<char>(n >> 8), static_cast<char>(n)};
        c.SendRaw(prefix + std::string(1024, 'x'));
        c.WaitGone(std::chrono::seconds(5));
        return;
      }
      case Fault::Kind::kCorruptS2: {
        std::string stream = compressor::EncodeStream("a reply that will not arrive");
        stream[14] ^= 0x55;  // inside the first data chunk's checksum
        std::string framed;
        grpc::AppendMessage(framed, stream, true);
        // Forces the s2 grpc-encoding header even if the client did not offer s2.
        c.compress_ = true;
        c.SendRaw(std::move(framed));
        c.Finish(StatusCode::kOk);
        return;
      }
      case Fault::Kind::kReset:
        c.Reset();
        return;
      case Fault::Kind::kDrop:
        c.DropConnection();
        return;
      case Fault::Kind::kGoAway:
        c.GoAway();
        // Falls through to the handler, so the call itself still completes.
        break;
    }
  }
  if (!handler) {
    // Calls with no handler end as kUnimplemented naming the method.
    c.Finish(StatusCode::kUnimplemented, "unknown method " + c.method());
    return;
  }
  handler(c);
  c.Finish(StatusCode::kOk);
}

void GrpcServer::Stop() {
  // The exchange makes Stop run only once, even when it is called again by the destructor.
  if (!impl_ || impl_->stopping.exchange(true)) return;
  uint64_t one = 1;
  // Wakes the acceptor's poll so it sees stopping and exits.
  [[maybe_unused]] auto n = ::write(impl_->wake_fd, &one, sizeof one);
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::vector<std::thread> handshakes;
  {
    thread::MutexLock lock(impl_->mutex);
    // Shutdown, not close: the handshake thread still owns the descriptor, and the shutdown makes
    // its handshake fail at once.
    for (int fd : impl_->handshaking) ::shutdown(fd, SHUT_RDWR);
    handshakes = std::move(impl_->handshakes);
  }
  for (auto& handshake : handshakes) handshake.join();
  std::vector<std::shared_ptr<ServerConnection>> connections;
  {
    thread::MutexLock lock(impl_->mutex);
    // Copied so that stopping the connections happens without the mutex held.
    connections = impl_->connections;
  }
  // Ending the connections first lets handlers waiting for their client return.
  for (auto& c : connections) c->Stop();
  thread::MutexLock lock(impl_->mutex);
  // Wakes idle workers so they drain what is left and exit.
  impl_->job_added.NotifyAll();
  while (impl_->workers != 0) impl_->workers_done.Wait(impl_->mutex);
  impl_->connections.clear();
  // The listening socket goes only after every worker is done.
  impl_->listener = grpc::Socket();  // later connections are refused
  ::close(impl_->wake_fd);
}

}  // namespace pellar::fakes

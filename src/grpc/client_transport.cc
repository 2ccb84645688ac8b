/*
 * Connect makes the TCP socket, the TLS session and the handshake, then hands them to an
 * Http2Connection whose thread reports the session's events to this object. Start records a call
 * in calls_ under the mutex and posts the stream's submission to that thread. Only that thread
 * touches streams_, through Find, the event callbacks and the canceller's task. A stream's close
 * removes its call from both; when the connection ends, OnConnectionEnded takes every remaining
 * call and ends it.
 */
#include "grpc/client_transport.h"

namespace pellar::grpc {

Result<std::shared_ptr<ClientTransport>> ClientTransport::Connect(
    const openssl::TlsContext& tls, const std::string& host, const std::string& port,
    std::chrono::steady_clock::time_point deadline) {
  auto socket = ConnectTcp(host, port, deadline);
  if (!socket) return Fail(socket.error());
  auto session = openssl::TlsSession::Client(tls, socket->fd(), host);
  if (!session) return Fail(session.error());
  if (auto st = HandshakeTls(*session, *socket, deadline); !st) return Fail(st.error());
  std::shared_ptr<ClientTransport> transport(new ClientTransport(
      std::make_unique<Http2Connection>(std::move(*socket), std::move(*session))));
  // The connection's thread holds only a plain pointer: the transport stops
  // the thread before it goes away.
  ClientTransport* self = transport.get();
  // The callback holds a plain pointer; the destructor's Stop joins the thread before the
  // transport is freed.
  if (auto st = transport->connection_->Start(
          nghttp2::Side::kClient, *self, [self](const Error& e) { self->OnConnectionEnded(e); });
      !st)
    return Fail(st.error());
  return transport;
}

ClientTransport::~ClientTransport() { connection_->Stop(); }

void ClientTransport::Start(const std::shared_ptr<ClientCall>& call, nghttp2::Headers headers) {
  {
    thread::MutexLock lock(mutex_);
    if (ended_) {
      call->Refuse("connection closed");
      return;
    }
    // The call is recorded before posting, so if the connection ends before the task runs,
    // OnConnectionEnded still finds it and refuses it.
    calls_.insert(call);
  }
  // The task runs on the connection's thread, which then owns the stream id and the streams_
  // entry.
  bool posted = connection_->Post([this, call, headers = std::move(headers)](nghttp2::Session& s) {
    auto id = s.SubmitRequest(headers, &call->body());
    if (!id) {
      ended_ = true;  // typically after the server's GOAWAY: new calls go to a new connection
      call->Refuse(id.error().message());
      thread::MutexLock lock(mutex_);
      calls_.erase(call);
      return;
    }
    call->stream_id = *id;
    streams_[*id] = call;
  });
  // A failed Post means the connection has ended. A Refuse from OnConnectionEnded for this call
  // then does nothing, because the call has already ended.
  if (!posted) {
    call->Refuse("connection closed");
    OnConnectionEnded(Error("connection closed"));
  }
}

// Both pointers are weak, so the canceller may outlive the call and the transport. A stream that
// is not in streams_ (never submitted, or already closed) is not reset.
std::function<void()> ClientTransport::Canceller(std::weak_ptr<ClientCall> call) {
  std::weak_ptr<ClientTransport> weak = weak_from_this();
  return [weak, call] {
    auto self = weak.lock();
    if (!self) return;
    self->connection_->Post([self = self.get(), call](nghttp2::Session& s) {
      auto c = call.lock();
      if (c && c->stream_id >= 0 && self->streams_.count(c->stream_id))
        s.Reset(c->stream_id, NGHTTP2_CANCEL);
    });
  };
}

ClientCall* ClientTransport::Find(int32_t stream) {
  auto it = streams_.find(stream);
  return it == streams_.end() ? nullptr : it->second.get();
}

void ClientTransport::OnHeader(int32_t stream, std::string_view name, std::string_view value) {
  if (auto* call = Find(stream)) call->OnHeader(name, value);
}

void ClientTransport::OnHeaders(int32_t stream, bool end_stream) {
  if (auto* call = Find(stream)) call->OnHeaders(end_stream);
}

void ClientTransport::OnData(int32_t stream, std::string_view data) {
  auto* call = Find(stream);
  // A call that rejects its data (say, a message over the limit) has its stream reset.
  if (call && !call->OnData(data))
    connection_->Post([stream](nghttp2::Session& s) { s.Reset(stream, NGHTTP2_CANCEL); });
}

void ClientTransport::OnEndOfData(int32_t) {}  // the end is decided by the trailers or the close

void ClientTransport::OnStreamClose(int32_t stream, uint32_t error_code) {
  auto it = streams_.find(stream);
  if (it == streams_.end()) return;
  // The call is taken out of the index before OnClose, and then out of calls_.
  auto call = std::move(it->second);
  streams_.erase(it);
  call->OnClose(error_code);
  thread::MutexLock lock(mutex_);
  calls_.erase(call);
}

// The calls are taken under the lock but ended outside it, since ending a call takes that call's
// own mutex.
void ClientTransport::OnConnectionEnded(const Error& reason) {
  std::set<std::shared_ptr<ClientCall>> calls;
  {
    thread::MutexLock lock(mutex_);
    ended_ = true;
    calls.swap(calls_);
  }
  for (auto& call : calls) {
    // A call whose stream was never submitted reached nobody: it may be sent again.
    if (call->stream_id < 0)
      call->Refuse(reason.message());
    else
      call->Fail({StatusCode::kUnavailable, reason.message()});
  }
}

}  // namespace pellar::grpc

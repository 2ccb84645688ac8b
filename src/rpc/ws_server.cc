// The only translation unit of the server that includes Boost.Beast: the event loop serves the
// listener and every connection, each on a strand of its own; requests run on the loop's
// threads beside them, replies and pushes come back through each connection's queue.
#include "rpc/ws_server.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include "lib/chan/channel.h"
#include "lib/event_loop/event_loop.h"
#include "lib/listener/listener.h"
#include "lib/log/log.h"
#include "lib/memory/give_back.h"
#include "lib/thread/mutex.h"
#include "lib/utils/process_instance.h"
#include "lib/utils/safe_start.h"
#include "rpc/hub.h"
#include "rpc/request.h"

namespace pellar::rpc {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The value of the query key "id" of a request target ("/?id=app"), or "".
std::string ClientId(std::string_view target) {
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return {};
  auto params = url->params();
  auto it = params.find("id");
  return it == params.end() ? std::string() : std::string((*it).value);
}

}  // namespace

// Outside the anonymous namespace: the server's state, which is not in it, holds connections.
class Connection;

// Shared by the server and its connections, so a connection's last handlers may run after the
// server has gone.
class ServerState : public std::enable_shared_from_this<ServerState> {
 public:
  explicit ServerState(ServerOptions o)
      : options(std::move(o)), registry(options.registry ? *options.registry : ProcessRegistry()) {}

  // Serves an accepted socket. On the listener's strand.
  void Accepted(tcp::socket socket, event_loop::Strand strand, listener::Slot slot);
  // Closes every connection, each on its strand, and returns once they are closed.
  void CloseConnections() EXCLUDES(connections_mutex);
  // Runs a connection's request on the loop, counted until it has ended.
  void Run(std::shared_ptr<Connection> connection, std::string text);
  // Returns once no request is queued or running.
  void AwaitRequests();

  ServerOptions options;
  Registry& registry;
  Hub hub;
  thread::Mutex lifecycle;  // Listen, Stop and the end
  // When the options give none; ~WSServer ends it.
  std::unique_ptr<event_loop::EventLoop> own_loop GUARDED_BY(lifecycle);
  // Set by the first Listen, before the loop serves anything of this server; then constant.
  event_loop::EventLoop* loop = nullptr;
  std::unique_ptr<listener::Listener> listener GUARDED_BY(lifecycle);
  std::atomic<std::uint16_t> port{0};
  thread::Mutex connections_mutex;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections
      GUARDED_BY(connections_mutex);                   // every open connection
  bool serving GUARDED_BY(connections_mutex) = false;  // between Listen and Stop
  std::atomic<std::size_t> requests{0};                // queued or running
  std::atomic<bool> awaiting{false};  // AwaitRequests is waiting for `requests` to reach 0
};

class Connection : public Client,
                   public ReplyRoom,
                   public std::enable_shared_from_this<Connection> {
 public:
  // `socket` is served on `strand`.
  Connection(std::shared_ptr<ServerState> server, tcp::socket socket, event_loop::Strand strand,
             listener::Slot slot)
      : server_(std::move(server)),
        io_(server_->loop->shared_context()),
        strand_(std::move(strand)),
        ws_(std::move(socket)),
        slot_(std::move(slot)),
        write_timer_(strand_),
        limiter_(server_->options.rate_window, server_->options.rate_clock) {}

  // Reads the handshake request.
  void Start() {
    asio::dispatch(strand_, [self = shared_from_this()] { self->ReadHandshake(); });
  }

  // Ends the connection: its requests cancelled, unregistered, its queue closed, the socket
  // closed. On the strand.
  void Close() {
    if (closed_) return;
    closed_ = true;
    context_.Cancel();
    deferred_.clear();
    {
      thread::MutexLock lock(room_mutex_);
      gone_ = true;
    }
    room_changed_.NotifyAll();
    if (waiting_bytes_ >= memory::kLargeBlock) memory::GiveBackSoon();  // replies dropped
    {
      thread::MutexLock lock(server_->connections_mutex);
      server_->connections.erase(this);
    }
    if (registered_) {
      server_->hub.Unregister(shared_from_this());
    } else {
      CloseQueue();
    }
    write_timer_.cancel();
    beast::get_lowest_layer(ws_).close();
    slot_.Release();  // its descriptor is free
  }

  const event_loop::Strand& strand() const { return strand_; }

  bool Deliver(std::string message, bool push) override {
    // Counted before it is queued, so that its write, which uncounts it, comes after.
    const std::size_t size = message.size();
    ++waiting_messages_;
    waiting_bytes_ += size;
    if (!queue_.Send({std::move(message), push})) {
      --waiting_messages_;
      waiting_bytes_ -= size;
      if (size >= memory::kLargeBlock) memory::GiveBackSoon();
      return false;
    }
    if (!writing_.exchange(true)) {
      // A reply is written by the thread that made it when the connection is free: no wake-up.
      // A push comes from under the hub's lock, which a write's failure would take.
      if (push) {
        asio::post(strand_, [self = shared_from_this()] { self->WriteNext(); });
      } else {
        asio::dispatch(strand_, [self = shared_from_this()] { self->WriteNext(); });
      }
    }
    return true;
  }

  std::vector<std::string> CloseQueue() override {
    queue_.Close();
    std::vector<std::string> pushes;
    while (auto message = queue_.TryReceive())
      if (message->push) pushes.push_back(std::move(message->text));
    return pushes;
  }

  // One of this connection's requests is done (its reply written, or it had none). On the
  // strand.
  void RequestDone() {
    --in_flight_;
    Resume();
  }

  // Whether what waits to be written has reached a bound: then requests wait to start.
  bool Full() const {
    return waiting_messages_ >= server_->options.max_waiting_messages ||
           waiting_bytes_ >= server_->options.max_waiting_bytes;
  }

  // Holds a request that found the connection full as it was to start, until it drains.
  void Defer(std::string text) {
    asio::dispatch(strand_, [self = shared_from_this(), text = std::move(text)]() mutable {
      if (self->closed_) return;
      // Drained since the check: no write is left to start it later.
      if (!self->Full()) return self->server_->Run(self, std::move(text));
      self->deferred_.push_back(std::move(text));
    });
  }

  bool AwaitLargeReply() override {
    thread::MutexLock lock(room_mutex_);
    while (!gone_ && (large_reply_made_ || Full())) room_changed_.Wait(room_mutex_);
    if (gone_) return false;
    large_reply_made_ = true;
    return true;
  }

  void EndLargeReply() override {
    {
      thread::MutexLock lock(room_mutex_);
      large_reply_made_ = false;
    }
    room_changed_.NotifyAll();
  }

  // Cancelled once the connection has closed: its requests' context.
  const pellar::Context& context() const { return context_; }
  RateLimiter& limiter() { return limiter_; }
  const std::shared_ptr<ServerState>& server() const { return server_; }

 private:
  struct Outgoing {
    std::string text;
    bool push = false;  // else the reply to one of this connection's requests
  };

  void ReadHandshake() {
    {
      thread::MutexLock lock(server_->connections_mutex);
      if (server_->serving)
        server_->connections.emplace(this, weak_from_this());
      else
        closed_ = true;  // accepted as the server stopped
    }
    if (closed_) {
      beast::get_lowest_layer(ws_).close();
      return slot_.Release();
    }
    parser_.emplace();
    beast::get_lowest_layer(ws_).expires_after(server_->options.handshake_timeout);
    http::async_read(
        ws_.next_layer(), buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRequest(ec); });
  }

  void OnRequest(beast::error_code ec) {
    if (closed_) return;
    if (ec) return Close();
    const auto& request = parser_->get();
    if (!websocket::is_upgrade(request))
      return Refuse(http::status::bad_request, "the client is not using the websocket protocol");
    auto origin = request[http::field::origin];
    if (!origin.empty() && origin != server_->options.allowed_origin)
      return Refuse(http::status::forbidden, "request origin not allowed: " + std::string(origin));

    id_ = ClientId(request.target());
    beast::get_lowest_layer(ws_).expires_never();  // the stream keeps its own time-outs now
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = server_->options.handshake_timeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(server_->options.read_limit);
    // A reply leaves as one frame: cut into frames of the 4 KB write buffer, a page of 60 KB
    // took fifteen writes and as many reads at the other end.
    ws_.auto_fragment(false);
    ws_.async_accept(request,
                     [self = shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
  }

  // Answers a request that may not become a WebSocket with `status` and closes.
  void Refuse(http::status status, const std::string& reason) {
    log::Error("[websocket] could not upgrade connection", {{"error", "websocket: " + reason}});
    refusal_.result(status);
    refusal_.version(parser_->get().version());
    refusal_.set(http::field::content_type, "text/plain; charset=utf-8");
    refusal_.keep_alive(false);
    refusal_.body() = std::string(http::obsolete_reason(status)) + "\n";
    refusal_.prepare_payload();
    http::async_write(
        ws_.next_layer(), refusal_,
        [self = shared_from_this()](beast::error_code, std::size_t) { self->Close(); });
  }

  void OnAccept(beast::error_code ec) {
    // Closed (the server stopping) after the handshake had been written: registered now, it
    // would stay in the hub, and with it the connection, for good.
    if (closed_) return;
    if (ec) {
      log::Error("[websocket] could not upgrade connection", {{"error", ec.message()}});
      return Close();
    }
    buffer_.consume(buffer_.size());
    parser_.reset();
    registered_ = true;
    server_->hub.Register(shared_from_this());
    ReadNext();
  }

  void ReadNext() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->OnRead(ec);
    });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      // A close by the peer with an unexpected code is worth a line; ends of any other kind,
      // an over-long message among them (answered with 1009), are not.
      if (ec == websocket::error::closed) {
        int code = ws_.reason().code;
        if (code == websocket::close_code::none) code = 1005;  // no status received
        if (code != 1000 && code != 1001 && code != 1006)
          log::Error("websocket read error",
                     {{"error", "websocket: close " + std::to_string(code) + " " +
                                    std::string(ws_.reason().reason.c_str())}});
      }
      return Close();
    }
    if (ws_.got_text()) {
      ++in_flight_;
      server_->Run(shared_from_this(), beast::buffers_to_string(buffer_.data()));
    }
    buffer_.consume(buffer_.size());
    // Back-pressure: a client that sends faster than it reads its replies waits in its socket.
    if (MayNotRead()) {
      reading_paused_ = true;
      return;
    }
    ReadNext();
  }

  bool MayNotRead() const {
    return in_flight_ >= server_->options.max_in_flight || Full() || !deferred_.empty();
  }

  // Starts what waited for the connection to drain, then reads again once nothing waits. On
  // the strand, after a write or a request's end.
  void Resume() {
    if (closed_) return;
    // As many deferred requests as could each add a reply before the bound; they check it
    // again as they start, and what they write brings the next round here.
    const std::size_t waiting = waiting_messages_;
    const std::size_t bound = server_->options.max_waiting_messages;
    for (std::size_t room = waiting < bound ? bound - waiting : 0;
         room > 0 && !deferred_.empty() && !Full(); --room) {
      std::string text = std::move(deferred_.front());
      deferred_.pop_front();
      server_->Run(shared_from_this(), std::move(text));
    }
    if (!reading_paused_ || MayNotRead()) return;
    reading_paused_ = false;
    ReadNext();
  }

  void WriteNext() {
    if (closed_) return;
    std::optional<Outgoing> next;
    while (!(next = queue_.TryReceive())) {
      // A Deliver between the TryReceive and this store found the flag set and posted nothing.
      writing_.store(false);
      if (queue_.Size() == 0 || writing_.exchange(true)) return;
    }
    current_ = std::move(*next);
    in_flight_write_ = true;
    write_started_ = Clock::now();
    WatchWrite();
    ws_.text(true);
    ws_.async_write(
        asio::buffer(current_.text),
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnWrite(ec); });
  }

  void OnWrite(beast::error_code ec) {
    in_flight_write_ = false;
    // The message is written (or never will be): its text goes now, not with the next one.
    const Outgoing written = std::exchange(current_, {});
    --waiting_messages_;
    waiting_bytes_ -= written.text.size();
    if (written.text.size() >= memory::kLargeBlock) memory::GiveBackSoon();
    {
      thread::MutexLock lock(room_mutex_);  // a turn's waiter sees the count or is woken
    }
    room_changed_.NotifyAll();
    if (closed_) return;
    if (ec) {
      // The stream cannot be written after a failure: end the connection, so its later
      // replies are dropped and its pushes held instead of waiting.
      log::Error("could not write response message", {{"error", ec.message()}});
      return Close();
    }
    if (written.push) {
      Resume();
    } else {
      RequestDone();
    }
    WriteNext();
  }

  // Ends the connection when a write has taken longer than the write time-out. One timer
  // wait covers many writes: it is armed when none is pending and re-armed from the current
  // write's start.
  void WatchWrite() {
    if (timer_armed_) return;
    timer_armed_ = true;
    write_timer_.expires_at(write_started_ + server_->options.write_timeout);
    write_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      self->timer_armed_ = false;
      if (ec || self->closed_ || !self->in_flight_write_) return;
      if (Clock::now() < self->write_started_ + self->server_->options.write_timeout)
        return self->WatchWrite();
      log::Error("could not write response message", {{"error", "write deadline exceeded"}});
      self->Close();
    });
  }

  std::shared_ptr<ServerState> server_;
  std::shared_ptr<asio::io_context> io_;  // outlives the stream below
  event_loop::Strand strand_;             // where the state below is used
  websocket::stream<beast::tcp_stream> ws_;
  listener::Slot slot_;  // held while the socket is open
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::response<http::string_body> refusal_;
  asio::steady_timer write_timer_;
  RateLimiter limiter_;

  // On the strand only.
  bool closed_ = false;
  bool registered_ = false;
  bool in_flight_write_ = false;
  bool timer_armed_ = false;
  bool reading_paused_ = false;
  std::size_t in_flight_ = 0;         // requests read and not done
  std::deque<std::string> deferred_;  // requests that found the connection full, to start
  Clock::time_point write_started_;
  Outgoing current_;
  pellar::Context context_ = pellar::Context::Background();

  // What waits to be written, the message being written included; from any thread.
  std::atomic<std::size_t> waiting_messages_{0}, waiting_bytes_{0};

  // The turns of large replies, from any thread.
  thread::Mutex room_mutex_;
  thread::CondVar room_changed_;  // a turn ended, a write ended, or the connection closed
  bool large_reply_made_ GUARDED_BY(room_mutex_) = false;
  bool gone_ GUARDED_BY(room_mutex_) = false;

  // The outgoing queue, from any thread.
  chan::Channel<Outgoing> queue_{chan::Mode::kUnbounded};
  std::atomic<bool> writing_{false};  // a WriteNext is posted or a write is under way
};

void ServerState::Accepted(tcp::socket socket, event_loop::Strand strand, listener::Slot slot) {
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);  // replies leave at once
  std::make_shared<Connection>(shared_from_this(), std::move(socket), std::move(strand),
                               std::move(slot))
      ->Start();
}

void ServerState::CloseConnections() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    thread::MutexLock lock(connections_mutex);
    serving = false;
    for (const auto& [pointer, connection] : connections)
      if (auto alive = connection.lock()) open.push_back(std::move(alive));
  }
  event_loop::EventLoop::RunOnEachAndWait(open,
                                          [](const auto& connection) { connection->Close(); });
}

void ServerState::Run(std::shared_ptr<Connection> connection, std::string text) {
  ++requests;
  loop->Run([connection = std::move(connection), text = std::move(text)]() mutable {
    ServerState& server = *connection->server();
    struct Ended {
      ServerState& server;
      ~Ended() {
        if (--server.requests == 0 && server.awaiting) server.requests.notify_all();
      }
    } ended{server};
    if (connection->context().Done()) return;  // gone: its requests are dropped unrun
    // Started only while the connection has room for its reply; checked as it starts, since
    // requests read at once would otherwise all be built before the first one was written.
    if (connection->Full()) return connection->Defer(std::move(text));
    ProcessRequest(text, server.registry, connection->limiter(),
                   {.context = connection->context(), .room = connection},
                   [connection](std::optional<std::string> reply) {
                     if (reply) {
                       connection->Deliver(std::move(*reply), false);
                     } else {
                       asio::dispatch(connection->strand(),
                                      [connection] { connection->RequestDone(); });
                     }
                   });
    // What it built for a client that has gone is dropped: large, it is given back.
    if (connection->context().Done()) memory::GiveBackSoon();
  });
}

void ServerState::AwaitRequests() {
  awaiting = true;
  for (auto n = requests.load(); n != 0; n = requests.load()) requests.wait(n);
}

WSServer::WSServer(ServerOptions options)
    : impl_(std::make_shared<ServerState>(std::move(options))) {}

WSServer::~WSServer() {
  Stop();
  impl_->AwaitRequests();  // no connection queues more
  thread::MutexLock lock(impl_->lifecycle);
  impl_->listener.reset();  // its service goes with the loop's context
  impl_->own_loop.reset();  // runs the connections' last handlers
}

Result<std::uint16_t> WSServer::Listen(std::uint16_t port) {
  thread::MutexLock lock(impl_->lifecycle);
  if (impl_->port != 0) return Fail("the websocket server is already listening");
  if (!impl_->loop) {
    impl_->loop = impl_->options.loop;
    if (!impl_->loop) {
      impl_->own_loop = std::make_unique<event_loop::EventLoop>(
          event_loop::EventLoop::Options{.threads = impl_->options.workers,
                                         .max_threads = impl_->options.max_threads,
                                         .waiting_after = impl_->options.waiting_after});
      impl_->loop = impl_->own_loop.get();
    }
  }
  auto listening = listener::Listener::Listen(
      *impl_->loop, port, {.name = "[ws]", .max_connections = impl_->options.max_connections});
  if (!listening) return Fail(listening.error());
  impl_->listener = std::move(*listening);
  impl_->port = impl_->listener->port();
  {
    thread::MutexLock serving(impl_->connections_mutex);
    impl_->serving = true;
  }
  std::weak_ptr<ServerState> weak = impl_;
  impl_->listener->Serve(
      [weak](tcp::socket socket, event_loop::Strand strand, listener::Slot slot) {
        if (auto server = weak.lock())
          server->Accepted(std::move(socket), std::move(strand), std::move(slot));
      });
  return impl_->port.load();
}

std::uint16_t WSServer::port() const { return impl_->port; }

void WSServer::Stop() {
  thread::MutexLock lock(impl_->lifecycle);
  if (impl_->port == 0) return;
  impl_->listener->Close();
  impl_->CloseConnections();
  impl_->port = 0;
}

void WSServer::SendMessage(std::string_view client_id, std::string_view uuid, std::string_view cmd,
                           const Data& data, std::string_view error) {
  Send(client_id, Encode(uuid, cmd, data, error));
}

void WSServer::Send(std::string_view client_id, std::string message) {
  impl_->hub.Send(client_id, std::move(message));
}

bool WSServer::HasClient(std::string_view client_id) const {
  return impl_->hub.HasClient(client_id);
}

namespace {
constinit utils::ProcessInstance<WSServer> process_server;  // senders may run at exit
}  // namespace

WSServer& WSServerInstance() {
  return **process_server.Make([] { return std::make_unique<WSServer>(); });
}

WSServer& NewWSServer(std::string allowed_origin, event_loop::EventLoop* loop,
                      std::chrono::milliseconds rate_window) {
  static std::once_flag once;
  WSServer& server = WSServerInstance();
  std::call_once(once, [&] {
    server.impl_->options.allowed_origin = std::move(allowed_origin);
    server.impl_->options.loop = loop;
    server.impl_->options.rate_window = rate_window;
  });
  return server;
}

}  // namespace pellar::rpc

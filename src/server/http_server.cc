#include "server/http_server.h"

#include <optional>
#include <unordered_map>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>

#include "lib/event_loop/event_loop.h"
#include "lib/listener/listener.h"
#include "lib/utils/safe_start.h"

namespace pellar::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

}  // namespace

// Outside the anonymous namespace: the server's state, which is not in it, holds connections.
class Connection;

// Shared by the server and its connections, so a connection's last handlers may run after the
// server has gone. On the strand only, but for the constants.
struct HttpServer::State : std::enable_shared_from_this<State> {
  State(event_loop::EventLoop& l, Handler h, Options o)
      : loop(l), handler(std::move(h)), options(o), strand(l.MakeStrand()) {}

  // A connection has ended. From its strand.
  void Ended(std::shared_ptr<Connection> connection);

  event_loop::EventLoop& loop;
  const Handler handler;
  const Options options;
  const event_loop::Strand strand;  // of the connections' map
  std::unique_ptr<listener::Listener> listener;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
  bool stopped = false;  // a connection accepted as the server shut down is closed at once
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `socket` is served on `strand`.
  Connection(std::shared_ptr<HttpServer::State> server, tcp::socket socket,
             event_loop::Strand strand, listener::Slot slot)
      : server_(std::move(server)),
        io_(server_->loop.shared_context()),
        strand_(std::move(strand)),
        stream_(std::move(socket)),
        slot_(std::move(slot)) {}

  // From the server's strand.
  void Start() {
    server_->connections.emplace(this, weak_from_this());
    asio::dispatch(strand_, [self = shared_from_this()] { self->ReadRequest(); });
  }

  // On the connection's strand.
  void Close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    slot_.Release();  // its descriptor is free
    server_->Ended(shared_from_this());
  }

  const event_loop::Strand& strand() const { return strand_; }

 private:
  // The first request gets the header time-out; a later one first waits, idle, for its first
  // byte.
  void ReadRequest() {
    if (served_ > 0 && buffer_.size() == 0) {
      stream_.expires_after(server_->options.idle_timeout);
      stream_.async_read_some(buffer_.prepare(4096),
                              [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                if (ec) return self->Close();
                                self->buffer_.commit(n);
                                self->ReadHeader();
                              });
      return;
    }
    ReadHeader();
  }

  void ReadHeader() {
    parser_.emplace();
    parser_->body_limit(64 * 1024);
    stream_.expires_after(server_->options.header_timeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (closed_) return;
    if (ec) {
      // A request that cannot be read gets its 400; a time-out or an end of the peer, nothing.
      if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
          ec == asio::error::eof || ec == asio::error::connection_reset ||
          ec == asio::error::operation_aborted)
        return Close();
      response_ = Response(http::status::bad_request, 11);
      response_.set(http::field::content_type, "text/plain; charset=utf-8");
      response_.body() = "400 Bad Request";
      response_.keep_alive(false);
      response_.prepare_payload();
      return Write(false);
    }
    Request request = parser_->release();
    bool answered = false;
    // A handler may read files: the loop's watchdog covers it as any task that may block.
    server_->loop.RunBlocking([&] {
      answered =
          utils::RunGuarded([&] { response_ = server_->handler(request); }, &utils::ErrorLogger());
    });
    if (!answered) {
      response_ = Response(http::status::internal_server_error, request.version());
      response_.set(http::field::content_type, "text/plain; charset=utf-8");
      response_.body() = "500 Internal Server Error";
    }
    response_.version(request.version());
    response_.keep_alive(request.keep_alive());
    if (request.method() == http::verb::head) {
      // The length of the body a GET would get, with no body.
      auto length = response_.body().size();
      response_.body().clear();
      response_.content_length(length);
      return Write(response_.keep_alive(), /*header_only=*/true);
    }
    response_.prepare_payload();
    Write(response_.keep_alive());
  }

  void Write(bool keep_alive, bool header_only = false) {
    stream_.expires_after(server_->options.write_timeout);
    auto done = [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
      self->serializer_.reset();
      if (ec || !keep_alive || self->closed_) return self->Close();
      ++self->served_;
      self->ReadRequest();
    };
    serializer_.emplace(response_);
    if (header_only) {
      http::async_write_header(stream_, *serializer_, std::move(done));
    } else {
      http::async_write(stream_, *serializer_, std::move(done));
    }
  }

  std::shared_ptr<HttpServer::State> server_;
  std::shared_ptr<asio::io_context> io_;  // outlives the stream below
  event_loop::Strand strand_;             // where the state below is used
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Response response_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  listener::Slot slot_;
  int served_ = 0;
  bool closed_ = false;
};

void HttpServer::State::Ended(std::shared_ptr<Connection> connection) {
  asio::dispatch(strand, [self = shared_from_this(), connection = std::move(connection)] {
    self->connections.erase(connection.get());
  });
}

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(event_loop::EventLoop& loop, uint16_t port,
                                                       Handler handler, Options options) {
  auto state = std::make_shared<State>(loop, std::move(handler), options);
  auto listening = listener::Listener::Listen(loop, port,
                                              {.name = options.name,
                                               .max_connections = options.max_connections,
                                               .retry = options.accept_retry});
  if (!listening) return Fail(listening.error());
  state->listener = std::move(*listening);
  std::unique_ptr<HttpServer> server(new HttpServer(state));
  server->port_ = state->listener->port();
  return server;
}

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(uint16_t port, Handler handler,
                                                       Options options) {
  // One thread: it serves the few requests of a sign-in.
  auto loop = std::make_unique<event_loop::EventLoop>(event_loop::EventLoop::Options{.threads = 1});
  auto server = Listen(*loop, port, std::move(handler), options);
  if (server) (*server)->own_loop_ = std::move(loop);
  return server;
}

HttpServer::HttpServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

HttpServer::~HttpServer() { Shutdown(); }

std::string HttpServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

void HttpServer::Serve(std::function<void(const std::string&)> on_error) {
  std::weak_ptr<State> weak = state_;
  state_->listener->Serve(
      [weak](tcp::socket socket, event_loop::Strand strand, listener::Slot slot) {
        auto state = weak.lock();
        if (!state) return;
        auto connection = std::make_shared<Connection>(state, std::move(socket), std::move(strand),
                                                       std::move(slot));
        asio::dispatch(state->strand, [state, connection] {
          if (!state->stopped) return connection->Start();
          asio::dispatch(connection->strand(), [connection] { connection->Close(); });
        });
      },
      std::move(on_error));
}

void HttpServer::Shutdown() {
  if (stopped_) return;
  stopped_ = true;
  state_->listener->Close();
  std::vector<std::shared_ptr<Connection>> open;
  event_loop::EventLoop::RunAndWait(state_->strand, [&, state = state_.get()] {
    state->stopped = true;
    for (const auto& [pointer, connection] : state->connections)
      if (auto alive = connection.lock()) open.push_back(std::move(alive));
  });
  event_loop::EventLoop::RunOnEachAndWait(open,
                                          [](const auto& connection) { connection->Close(); });
}

}  // namespace pellar::server

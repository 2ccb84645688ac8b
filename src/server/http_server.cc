#include "server/http_server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <boost/beast/core/flat_buffer.hpp>

#include "lib/utils/safe_start.h"

namespace pellar::server {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct HttpServer::Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  std::thread thread;
  bool done = false;
};

namespace {

constexpr int kIdleSeconds = 120;  // an idle keep-alive connection is closed after this

void NotInherited(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

}  // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(uint16_t port, Handler handler) {
  std::unique_ptr<HttpServer> server(new HttpServer(std::move(handler)));
  tcp::acceptor& acceptor = server->acceptor_;
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) NotInherited(acceptor.native_handle());
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail("listen tcp 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  server->port_ = acceptor.local_endpoint().port();
  return server;
}

HttpServer::HttpServer(Handler handler) : acceptor_(io_), handler_(std::move(handler)) {}

HttpServer::~HttpServer() { Shutdown(); }

std::string HttpServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

void HttpServer::Serve(std::function<void(const std::string&)> on_error) {
  accept_thread_ = std::thread([this, on_error = std::move(on_error)] {
    utils::RunGuarded([&] { AcceptLoop(on_error); }, &utils::ErrorLogger());
  });
}

void HttpServer::AcceptLoop(const std::function<void(const std::string&)>& on_error) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (ec) {
      if (ec == asio::error::interrupted || ec == asio::error::connection_aborted) continue;
      if (on_error) on_error(ec.message());
      return;
    }
    NotInherited(socket.native_handle());
    // Forget the connections that have ended.
    connections_.remove_if([](const std::unique_ptr<Connection>& c) {
      if (!c->done) return false;
      c->thread.join();
      return true;
    });
    auto& connection = *connections_.emplace_back(std::make_unique<Connection>(std::move(socket)));
    connection.thread = std::thread([this, &connection] {
      utils::RunGuarded([&] { ServeConnection(connection); }, &utils::ErrorLogger());
      std::lock_guard done_lock(mutex_);
      connection.done = true;
    });
  }
}

void HttpServer::ServeConnection(Connection& connection) {
  timeval idle{kIdleSeconds, 0};
  ::setsockopt(connection.socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  boost::beast::flat_buffer buffer;
  for (;;) {
    Request request;
    boost::system::error_code ec;
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024);
    http::read(connection.socket, buffer, parser, ec);
    if (ec) {
      if (ec != http::error::end_of_stream && ec != asio::error::eof &&
          ec != asio::error::connection_reset && ec != asio::error::operation_aborted &&
          ec != asio::error::would_block && ec != asio::error::try_again &&
          ec != asio::error::bad_descriptor && ec != asio::error::not_connected) {
        Response bad(http::status::bad_request, 11);
        bad.set(http::field::content_type, "text/plain; charset=utf-8");
        bad.set(http::field::connection, "close");
        bad.body() = "400 Bad Request";
        bad.prepare_payload();
        http::write(connection.socket, bad, ec);
      }
      break;
    }
    request = parser.release();
    Response response = handler_(request);
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    if (request.method() == http::verb::head) {
      // The length of the body a GET would get, with no body.
      auto length = response.body().size();
      response.body().clear();
      response.content_length(length);
      http::response_serializer<http::string_body> serializer(response);
      http::write_header(connection.socket, serializer, ec);
    } else {
      response.prepare_payload();
      http::write(connection.socket, response, ec);
    }
    if (ec || !response.keep_alive()) break;
  }
  boost::system::error_code ignored;
  connection.socket.shutdown(tcp::socket::shutdown_both, ignored);
}

void HttpServer::Shutdown() {
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // Wakes the threads blocked in accept and read.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    for (auto& c : connections_) ::shutdown(c->socket.native_handle(), SHUT_RDWR);
    connections.swap(connections_);
  }
  if (accept_thread_.joinable()) accept_thread_.join();
  for (auto& c : connections)
    if (c->thread.joinable()) c->thread.join();
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

}  // namespace pellar::server

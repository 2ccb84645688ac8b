#pragma once
// A small HTTP/1.1 server on the local machine: one thread accepts, one thread serves each
// connection (keep-alive), and Shutdown ends them all. The handler answers one request.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lib/errors/error.h"

namespace pellar::server {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;
using Handler = std::function<Response(const Request&)>;

class HttpServer {
 public:
  // Listens on 127.0.0.1:`port` (0: a port chosen by the system); the listening socket
  // is not inherited by child processes.
  static Result<std::unique_ptr<HttpServer>> Listen(uint16_t port, Handler handler);
  ~HttpServer();

  // Serves in a background task; `on_error` gets a serving failure other than a shutdown.
  void Serve(std::function<void(const std::string&)> on_error);
  // "127.0.0.1:port".
  std::string Address() const;
  uint16_t Port() const { return port_; }
  // Stops accepting, closes every connection and waits for their threads.
  void Shutdown();

 private:
  struct Connection;
  explicit HttpServer(Handler handler);
  void AcceptLoop(const std::function<void(const std::string&)>& on_error);
  void ServeConnection(Connection& connection);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  Handler handler_;
  uint16_t port_ = 0;
  std::thread accept_thread_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace pellar::server

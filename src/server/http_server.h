#pragma once
// A small HTTP/1.1 server on the local machine, served on an event loop (no thread per
// connection): keep-alive, a time-out for a request's header and one for an idle connection,
// and the accept loop of lib/listener (a cap on open connections that follows the descriptor
// limit, more waiting in the listen queue; a full descriptor table met without spinning). The
// handler answers one request.

#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/errors/error.h"

namespace pellar::event_loop {
class EventLoop;
}

namespace pellar::server {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;
using Handler = std::function<Response(const Request&)>;

class HttpServer {
 public:
  struct Options {
    // From a request's first byte until its header and body have arrived.
    std::chrono::milliseconds header_timeout{10000};
    // How long a keep-alive connection may wait for its next request.
    std::chrono::milliseconds idle_timeout{120000};
    // How long a response may take to be written.
    std::chrono::milliseconds write_timeout{30000};
    // 0: a quarter of the free descriptors.
    std::size_t max_connections = 0;
    // The pause before accepting again after a failed accept the listener cannot mend.
    std::chrono::milliseconds accept_retry{100};
    // Names the server in the log's accept errors.
    std::string name = "http server";
  };

  // Listens on 127.0.0.1:`port` (0: a port chosen by the system) on the loop, which must
  // outlive the server; the listening socket is not inherited by child processes.
  static Result<std::unique_ptr<HttpServer>> Listen(event_loop::EventLoop& loop, uint16_t port,
                                                    Handler handler, Options options);
  static Result<std::unique_ptr<HttpServer>> Listen(event_loop::EventLoop& loop, uint16_t port,
                                                    Handler handler) {
    return Listen(loop, port, std::move(handler), Options{});
  }
  // The same on an event loop of the server's own.
  static Result<std::unique_ptr<HttpServer>> Listen(uint16_t port, Handler handler,
                                                    Options options);
  static Result<std::unique_ptr<HttpServer>> Listen(uint16_t port, Handler handler) {
    return Listen(port, std::move(handler), Options{});
  }
  ~HttpServer();

  // Starts accepting; `on_error`, when given, hears of each failed accept, which the server
  // logs at most once a second under its name.
  void Serve(std::function<void(const std::string&)> on_error);
  // "127.0.0.1:port".
  std::string Address() const;
  uint16_t Port() const { return port_; }
  // Stops accepting and closes every connection.
  void Shutdown();

  // The listener and the connections, shared with the loop's handlers.
  struct State;

 private:
  explicit HttpServer(std::shared_ptr<State> state);

  std::unique_ptr<event_loop::EventLoop> own_loop_;  // ends after the state's last handler
  std::shared_ptr<State> state_;
  uint16_t port_ = 0;
  bool stopped_ = false;
};

}  // namespace pellar::server

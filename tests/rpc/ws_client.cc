/*
 * Implements the test WebSocket client on Boost.Beast. Each call starts one asynchronous operation
 * on a private io_context, then runs that context until the handler fills an optional error code
 * or the time-out passes. State owns the context, stream, read buffer and time-out. Connect builds
 * State: it opens TCP to loopback, then does the handshake, and Send, Read and Close reuse that
 * State. PlainGetStatus stands apart and uses blocking calls with no time-out.
 */
#include "rpc/ws_client.h"

#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace pellar::rpc::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

}  // namespace

struct WsClient::State {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;
  std::chrono::milliseconds timeout;

  // Runs the started operation until it completes or the time-out passes (then the
  // connection is closed and the operation fails).
  beast::error_code Wait(std::optional<beast::error_code>& done) {
    // A previous run_for leaves the context stopped, so without restart the next run would return
    // at once.
    io.restart();
    io.run_for(timeout);
    if (!done) {
      // Closing the socket makes the pending operation finish with an error, and running to the
      // end lets its handler finish while the caller's `done`, which the handler writes through a
      // reference, still lives.
      beast::get_lowest_layer(ws).close();
      io.restart();
      io.run();
      return asio::error::timed_out;
    }
    return *done;
  }
};

WsClient::WsClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
WsClient::~WsClient() = default;

Result<std::unique_ptr<WsClient>> WsClient::Connect(std::uint16_t port, Options options) {
  auto state = std::make_unique<State>();
  state->timeout = options.timeout;
  std::optional<beast::error_code> done;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  beast::get_lowest_layer(state->ws).async_connect(endpoint,
                                                   [&](beast::error_code ec) { done = ec; });
  if (auto ec = state->Wait(done)) return Fail("connect: " + ec.message());

  state->ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
    if (!options.origin.empty()) request.set(http::field::origin, options.origin);
  }));
  // An id of "stuck" gives the target "/?id=stuck".
  std::string target = options.id.empty() ? "/" : "/?id=" + options.id;
  websocket::response_type response;
  done.reset();
  state->ws.async_handshake(response, "127.0.0.1:" + std::to_string(port), target,
                            [&](beast::error_code ec) { done = ec; });
  // On a refused upgrade the response holds the server's status, which the error names, e.g.
  // "status 403: …".
  if (auto ec = state->Wait(done))
    return Fail("status " + std::to_string(response.result_int()) + ": " + ec.message());
  return std::unique_ptr<WsClient>(new WsClient(std::move(state)));
}

Status WsClient::Send(const std::string& text) {
  std::optional<beast::error_code> done;
  // Outgoing messages are sent as text rather than binary frames.
  state_->ws.text(true);
  state_->ws.async_write(asio::buffer(text), [&](beast::error_code ec, std::size_t) { done = ec; });
  if (auto ec = state_->Wait(done)) return Fail("write: " + ec.message());
  return {};
}

Result<std::string> WsClient::Read() {
  std::optional<beast::error_code> done;
  // Cleared so that the string returned holds only this message.
  state_->buffer.clear();
  state_->ws.async_read(state_->buffer, [&](beast::error_code ec, std::size_t) { done = ec; });
  if (auto ec = state_->Wait(done)) {
    // A close frame counts even when the teardown after it fails.
    if (ec == websocket::error::closed || state_->ws.reason().code != 0)
      return Fail("closed " + std::to_string(state_->ws.reason().code));
    return Fail("read: " + ec.message());
  }
  return beast::buffers_to_string(state_->buffer.data());
}

void WsClient::Close(int code) {
  std::optional<beast::error_code> done;
  state_->ws.async_close(websocket::close_reason(static_cast<std::uint16_t>(code)),
                         [&](beast::error_code ec) { done = ec; });
  state_->Wait(done);
}

int PlainGetStatus(std::uint16_t port) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.socket().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) return -1;
  // The version 11 means HTTP/1.1.
  http::request<http::empty_body> request(http::verb::get, "/", 11);
  request.set(http::field::host, "127.0.0.1");
  http::write(stream, request, ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response, ec);
  // Any failure to connect, write or read gives -1.
  return ec ? -1 : response.result_int();
}

}  // namespace pellar::rpc::testing

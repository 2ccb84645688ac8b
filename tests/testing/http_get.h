/*
 * Connects to the given loopback port and sends one HTTP/1.1 request with Connection: close plus
 * any extra headers. It then reads the whole response with a parser whose body limit is lifted.
 */
#pragma once
// A one-request HTTP client for tests against servers on 127.0.0.1.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace pellar::testing {

using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

inline HttpResponse HttpGet(
    uint16_t port, const std::string& target,
    const std::vector<std::pair<boost::beast::http::field, std::string>>& headers = {},
    boost::beast::http::verb method = boost::beast::http::verb::get) {
  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  // 11 is HTTP/1.1.
  http::request<http::empty_body> request(method, target, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::connection, "close");
  // set replaces, so a caller's header overrides the host or connection value above.
  for (const auto& [field, value] : headers) request.set(field, value);
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // built-in programs too
  // A HEAD response announces a length but carries no body. Without skip the read would wait for
  // bytes that never come.
  if (method == http::verb::head) parser.skip(true);
  http::read(socket, buffer, parser);
  // Moves the parsed message out of the parser.
  return parser.release();
}

}  // namespace pellar::testing

/*
 * Builds the fixed answers of the sign-in callback server: three HTML pages, the image answer and
 * the redirect. Each call builds a fresh HTTP/1.1 response, and the three pages share Html, which
 * sets the UTF-8 content type and moves the body in.
 */
#include "account/callback_pages.h"

#include <string>

#include "server/html.h"

namespace pellar::account {
namespace {

namespace http = boost::beast::http;

server::Response Html(http::status status, std::string body) {
  // In Boost.Beast the version is written as ten times the major number plus the minor, so 11
  // means HTTP/1.1; every answer here uses it.
  server::Response response(status, 11);
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.body() = std::move(body);
  return response;
}

}  // namespace

server::Response MissingCodePage() {
  return Html(http::status::ok, "<h1 style='color:#f33'>Missing authorization code</h1>");
}

server::Response BadStatePage() {
  return Html(http::status::bad_request,
              "<h1 style='color:#f33'>This sign-in has expired or was not started here</h1>");
}

server::Response ExchangeErrorPage(std::string_view error) {
  return Html(http::status::ok,
              "<h1 style='color:#f33'>Code exchange error: " + server::EscapeHtml(error) + "</h1>");
}

server::Response PixelImage() {
  static constexpr unsigned char kPixel[] = {
      0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00,
      0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c,
      0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x44, 0x00, 0x3b};
  server::Response response(http::status::ok, 11);
  response.set(http::field::content_type, "image/gif");
  // The cast is needed because the body holds chars; the array is brace-initialized, not a string
  // literal, so sizeof counts exactly its bytes with no terminator.
  response.body().assign(reinterpret_cast<const char*>(kPixel), sizeof kPixel);
  return response;
}

server::Response RedirectTo(std::string_view address) {
  // The answer carries only the Location header and a content type; its body stays empty.
  server::Response response(http::status::found, 11);
  response.set(http::field::location, address);
  response.set(http::field::content_type, "text/html; charset=utf-8");
  return response;
}

}  // namespace pellar::account

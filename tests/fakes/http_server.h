#pragma once
// An HTTP/1.1 server on 127.0.0.1 for tests, plain or TLS from the shared test authority:
// one handler answers every request, faults are injected per request, and every request
// received is kept for the test to look at. The stand-ins of the maker's web services are
// built on it.
//
//   auto server = fakes::HttpServer::Start({.tls = true});
//   (*server)->Handle([](const fakes::HttpRequest& r) { return fakes::HttpReply{.body = "hi"}; });
//   (*server)->Inject({.kind = fakes::HttpFault::Kind::kStatus, .status = 503, .times = 1});
//   ... (*server)->url() + "/path" ...

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/error.h"

namespace pellar::fakes {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "POST", "HEAD" ...
  std::string target;  // "/json/?x=1"
  HttpHeaders headers;
  std::string body;
  // The first value of a header, the name compared without case; "" when absent.
  std::string Header(std::string_view name) const;
  // The target without its query.
  std::string Path() const;
};

struct HttpReply {
  int status = 200;
  HttpHeaders headers;  // Content-Length is added by the server
  std::string body;     // left out of an answer to HEAD, its length still announced
  // Sent with no length, the connection closed after it, as a live radio stream goes.
  bool unsized = false;
};

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

// What the server does to a request before (or instead of) its handler.
struct HttpFault {
  enum class Kind {
    kStatus,      // answer `status`, `headers` and `body` without running the handler
    kSlowBody,    // run the handler, then send the body `piece` bytes at a time, `delay` apart
    kCutBody,     // run the handler, announce the whole body, send `piece` bytes and close
    kDrop,        // close the connection without an answer
    kFreeze,      // keep the connection open and send nothing, until the server stops
    kLoseAnswer,  // run the handler, then send nothing, until the server stops (what a
                  // client killed after its request was taken never hears)
  };
  Kind kind = Kind::kStatus;
  int status = 500;
  HttpHeaders headers;
  std::string body;
  std::chrono::milliseconds delay{0};
  size_t piece = 1;
  int times = -1;  // how many requests it hits; -1: every one
  // Which requests it hits; every one when not set.
  std::function<bool(const HttpRequest&)> matches;
};

struct HttpServerOptions {
  bool tls = false;         // with the certificate of SharedTestCertificates()
  bool keep_bodies = true;  // requests() without their bodies when off (benchmarks)
  // The port to listen on; 0 takes a free one. A chosen port held by another program fails
  // the start.
  uint16_t port = 0;
};

class HttpServer {
 public:
  // Listens on 127.0.0.1 (at a free port unless one is chosen); answers 404 until a handler
  // is set.
  static Result<std::unique_ptr<HttpServer>> Start(HttpServerOptions options = {});
  ~HttpServer();  // Stop

  uint16_t port() const;
  std::string host() const;  // "127.0.0.1:port"
  std::string url() const;   // "http://127.0.0.1:port" or "https://127.0.0.1:port"

  void Handle(HttpHandler handler);
  // Faults apply in the order added, the first that matches a request hitting it.
  void Inject(HttpFault fault);
  void ClearFaults();

  std::vector<HttpRequest> requests() const;
  int connections_accepted() const;
  // Closes the listener and every connection; slow bodies stop at once.
  void Stop();

  struct Impl;

 private:
  HttpServer() = default;
  std::unique_ptr<Impl> impl_;
};

// Answers a request for `content` as a file: all of it with 200, a "Range: bytes=a-b" (or
// "a-") with 206 and Content-Range, a range that starts past the end with 416. Every answer
// says "Accept-Ranges: bytes".
HttpReply ServeContent(const HttpRequest& request, std::string_view content,
                       std::string content_type = "application/octet-stream");
// Answers each path of `files` ("/tone.wav") with its content as ServeContent does, any other
// path with 404.
HttpHandler ServeFiles(std::map<std::string, std::string> files);

// A port on 127.0.0.1 that refuses every connection for as long as the object lives (a bound
// socket that does not listen, so no other server can take the port meanwhile).
class RefusingPort {
 public:
  static Result<RefusingPort> Open();
  RefusingPort(RefusingPort&& other) noexcept;
  RefusingPort& operator=(RefusingPort&&) = delete;
  ~RefusingPort();
  uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  RefusingPort(int fd, uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace pellar::fakes

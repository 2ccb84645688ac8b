#pragma once
// The process's one HTTP client, over libcurl, which the first request loads (a request
// fails with "could not load libcurl.so.4: ..." without it). Nobody else calls curl_*.
// Start-up builds it with what every request shares (trusted certificates, the user agent)
// and hands it to each service, which sets its own time-outs and limits on each request.
//
//   curl::Client http({.ca_file = settings.ca_file});      // once a process, shared by threads
//   auto reply = http.Do(ctx, {.url = "https://host/json/", .method = "POST",
//                              .headers = {{"Content-Type", "application/json"}},
//                              .body = command});
//   if (!reply) return Wrap(reply, "could not ask the storage service");
//   if (reply->status >= 400) ...                           // an HTTP status is not a failure
//
// Streaming a large body instead of keeping it:
//   http.Do(ctx, {.url = address, .range = curl::Range{first, last},
//                 .on_head = [](const curl::Response& head) -> Status { ...check head.status... },
//                 .sink = [&](std::string_view bytes) -> Status { return file.Write(bytes); }});
//
// Only http and https are spoken, redirects included. A failure of the transfer (no answer,
// time-out, cancellation, a sink's error, a body above the limit) is an Error; an HTTP status
// is not. The codes tell what trying again can mend:
//   kCanceled, kDeadlineExceeded  the context ended, or a time-out passed
//   kNotFound                     the host name does not resolve
//   kInvalidArgument              trying again does not help: an untrusted certificate, an
//                                 unreadable CA file, an
//                                 address that is not http or https, too many redirects, a
//                                 body above the limit
//   kUnknown                      the rest (refused, reset, cut short): worth another try

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/context/context.h"
#include "lib/errors/error.h"

namespace pellar::curl {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Bytes first to last of a resource, both inclusive; no `last` means to the end.
struct Range {
  int64_t first = 0;
  std::optional<int64_t> last;
};

struct Response {
  long status = 0;     // of the last response, after redirects
  std::string reason;  // its reason phrase ("Not Found"); "" over HTTP/2
  Headers headers;     // of the last response, in the order received
  std::string body;    // unless a sink took it
  std::string url;     // the address answered, after redirects

  // The first value of a header, its name compared without case; "" when absent.
  std::string Header(std::string_view name) const;
  // "404 Not Found", or "404" when there is no reason phrase.
  std::string StatusText() const;
};

struct Request {
  std::string url;
  std::string method = "GET";  // "HEAD" asks for the headers only
  Headers headers;
  std::string body;  // sent as it is when not empty, or when the method is POST or PUT
  std::optional<Range> range;
  bool follow_redirects = true;
  // Zero keeps the client's own.
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds timeout{0};  // the whole transfer; the context's deadline also holds
  // Ends a transfer that receives nothing for this long (whole seconds; zero: no limit).
  std::chrono::seconds idle_timeout{0};
  int64_t max_body = 0;  // the largest kept body; above it the transfer fails
  // Called once the final response's headers are in, before any body; an error ends the transfer.
  std::function<Status(const Response&)> on_head;
  // Takes the body of a 2xx response piece by piece instead of Response::body; an error ends
  // the transfer with that error. Bodies of other statuses are still kept, so they can be quoted.
  std::function<Status(std::string_view)> sink;
};

// What every request of the process shares; the defaults of each request's own options.
struct ClientOptions {
  // PEM certificates trusted besides the system's roots (stand-ins, a private authority).
  std::string ca_file;
  std::string ca_pem;  // the same, given as PEM text
  std::string user_agent;
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds timeout{0};  // no limit on the whole transfer
  int64_t max_body = int64_t{64} << 20;  // 64 MiB
  int max_redirects = 10;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Runs one request to its end, `ctx` ending it early. Safe from any number of threads;
  // connections are kept open and reused by later requests to the same host.
  Result<Response> Do(const Context& ctx, const Request& request) const;

  const ClientOptions& options() const { return options_; }

  // Whether requests can be made: loads libcurl (the first time) and makes what the requests
  // are given to trust, the system's bundle followed by the extra certificates, in place of
  // its bundle (nothing when there are no extra ones). The error of a request that cannot be
  // made: "could not load libcurl.so.4: ..." without the library.
  Status Ready() const;

 private:
  struct Transfer;
  struct Pool;

  ClientOptions options_;
  std::string extra_pem_;             // the extra certificates, from the options
  std::optional<Error> trust_error_;  // the CA file could not be read
  std::unique_ptr<Pool> pool_;
};

}  // namespace pellar::curl

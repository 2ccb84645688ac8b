#pragma once
// A client of the Google Analytics 4 measurement protocol: one POST of a JSON payload per
// Send, to "https://<host>/mp/collect" with the measurement id and the API secret in the
// query. The address carries the secret, so it is never logged or put in an error.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "ga4/payload.h"
#include "lib/curl/client.h"
#include "lib/errors/error.h"

namespace pellar::ga4 {

struct ClientOptions {
  std::string host = "www.google-analytics.com";  // the measurement service, "host[:port]"
  std::chrono::milliseconds timeout{5000};        // of each request
  const curl::Client* http = nullptr;             // the process's; New fails without one
};

class Client {
 public:
  // Fails unless the measurement id begins with "G-", the API secret is not empty and there is
  // an HTTP client.
  static Result<std::unique_ptr<Client>> New(std::string measurement_id, std::string api_secret,
                                             ClientOptions options = {});

  // Sends the payload; a transport failure or a status outside 200-299 is an error.
  Status Send(const Payload& payload) const;
  // With it on, requests go to "/debug/mp/collect", the service's validation endpoint.
  void DebugMode(bool on) { debug_mode_ = on; }

 private:
  Client(std::string measurement_id, std::string api_secret, ClientOptions options);

  const std::string measurement_id_;
  const std::string api_secret_;
  const ClientOptions options_;
  std::atomic<bool> debug_mode_ = false;
};

}  // namespace pellar::ga4

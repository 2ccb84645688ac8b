#pragma once
// A stand-in of the web-analytics measurement endpoint on 127.0.0.1 over TLS (the shared
// test authority): it keeps every hit of "/mp/collect" and "/debug/mp/collect" and answers
// with a status the test chooses (204 unless told otherwise).

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/http_server.h"
#include "lib/thread/mutex.h"
#include "testing/eventually.h"

namespace pellar::fakes {

struct MeasurementHit {
  std::string path;
  std::string measurement_id;
  std::string api_secret;
  std::string content_type;
  std::string user_agent;
  std::string body;  // the JSON text as received
};

class FakeMeasurementService {
 public:
  // At `port`, or a free one when 0.
  static Result<std::unique_ptr<FakeMeasurementService>> Start(uint16_t port = 0);
  ~FakeMeasurementService();

  HttpServer& server() { return *server_; }
  // "127.0.0.1:port", the measurement host of the client.
  std::string host() const { return server_->host(); }

  void SetStatus(int status);
  std::vector<MeasurementHit> hits() const;
  // Waits until at least `count` hits have arrived; false after `timeout`.
  bool WaitForHits(size_t count, std::chrono::milliseconds timeout = pellar::testing::kPatience);

 private:
  FakeMeasurementService() = default;
  HttpReply Handle(const HttpRequest& request);

  std::unique_ptr<HttpServer> server_;
  mutable thread::Mutex mutex_;
  thread::CondVar arrived_;
  int status_ GUARDED_BY(mutex_) = 204;
  std::vector<MeasurementHit> hits_ GUARDED_BY(mutex_);
};

}  // namespace pellar::fakes

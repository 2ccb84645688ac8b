/*
 * Runs an HttpServer over TLS whose one handler records each POST to either collect path as a
 * MeasurementHit, with measurement_id and api_secret taken from the query, and answers with the
 * status last set. Hits and status share one mutex; each new hit notifies arrived_, on which
 * WaitForHits waits until enough have come or time runs out.
 */
#include "fakes/measurement_service.h"

#include <boost/url/parse.hpp>

namespace pellar::fakes {

Result<std::unique_ptr<FakeMeasurementService>> FakeMeasurementService::Start(uint16_t port) {
  std::unique_ptr<FakeMeasurementService> fake(new FakeMeasurementService());
  auto server = HttpServer::Start({.tls = true, .port = port});
  if (!server) return Fail(server.error());
  fake->server_ = std::move(*server);
  // The handler holds a raw pointer to the fake; the destructor stops the server, joining its
  // threads, before the fake's members are destroyed, so no handler runs on a dead object.
  fake->server_->Handle([f = fake.get()](const HttpRequest& r) { return f->Handle(r); });
  return fake;
}

FakeMeasurementService::~FakeMeasurementService() {
  if (server_) server_->Stop();
}

void FakeMeasurementService::SetStatus(int status) {
  thread::MutexLock lock(mutex_);
  status_ = status;
}

std::vector<MeasurementHit> FakeMeasurementService::hits() const {
  thread::MutexLock lock(mutex_);
  return hits_;
}

bool FakeMeasurementService::WaitForHits(size_t count, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  thread::MutexLock lock(mutex_);
  // The deadline is fixed once; the loop ends when count is reached or WaitUntil returns false.
  while (hits_.size() < count && arrived_.WaitUntil(mutex_, until)) {
  }
  return hits_.size() >= count;
}

HttpReply FakeMeasurementService::Handle(const HttpRequest& request) {
  const std::string path = request.Path();
  if (request.method != "POST" || (path != "/mp/collect" && path != "/debug/mp/collect"))
    return {.status = 404, .body = "not found"};
  MeasurementHit hit{.path = path,
                     .content_type = request.Header("Content-Type"),
                     .user_agent = request.Header("User-Agent"),
                     .body = request.body};
  // Parameters are read only when the target parses as origin form; an absent one leaves its field
  // empty.
  if (auto url = boost::urls::parse_origin_form(request.target)) {
    auto params = url->params();
    if (auto it = params.find("measurement_id"); it != params.end())
      hit.measurement_id = std::string((*it).value);
    if (auto it = params.find("api_secret"); it != params.end())
      hit.api_secret = std::string((*it).value);
  }
  thread::MutexLock lock(mutex_);
  hits_.push_back(std::move(hit));
  arrived_.NotifyAll();
  // The status is read at the moment of the hit, so SetStatus affects only later hits.
  return {.status = status_};
}

}  // namespace pellar::fakes

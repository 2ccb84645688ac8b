#pragma once
// A stand-in of the artwork service on 127.0.0.1 over TLS (the shared test authority): an
// image POSTed to the base address with an access token is kept under a hash, which the answer
// {"hash"} names, and "/get/<hash>" serves it again.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fakes/http_server.h"

namespace pellar::fakes {

class FakeArtworkService {
 public:
  static Result<std::unique_ptr<FakeArtworkService>> Start();
  ~FakeArtworkService();

  HttpServer& server() { return *server_; }
  // The base address ("https://127.0.0.1:port"), the artwork service address of the client.
  std::string url() const { return server_->url(); }
  // The images received, by hash.
  std::map<std::string, std::string> images() const;

 private:
  FakeArtworkService() = default;
  HttpReply Handle(const HttpRequest& request);

  std::unique_ptr<HttpServer> server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> images_;
};

}  // namespace pellar::fakes

#pragma once
// A stand-in of the artwork service on 127.0.0.1 over TLS (the shared test authority): an
// image POSTed to the base address with an access token is kept under a hash, which the answer
// {"hash"} names, and "/get/<hash>" serves it again. A token it does not take is refused with
// 401 {"error"}.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "fakes/http_server.h"
#include "lib/thread/mutex.h"

namespace pellar::fakes {

class FakeArtworkService {
 public:
  // Over plain HTTP when `tls` is off; at `port`, or a free one when 0.
  static Result<std::unique_ptr<FakeArtworkService>> Start(bool tls = true, uint16_t port = 0);
  ~FakeArtworkService();

  HttpServer& server() { return *server_; }
  // The base address ("https://127.0.0.1:port"), the artwork service address of the client.
  std::string url() const { return server_->url(); }
  // The images received, by hash.
  std::map<std::string, std::string> images() const;
  // Writes every image to `folder` as a file named by its hash (those of its size there are
  // left as they are); RestoreImages takes such a folder's images in.
  Status KeepImages(const std::filesystem::path& folder) const;
  Status RestoreImages(const std::filesystem::path& folder);
  // From now on only an access token that `current` takes is accepted (bearer and
  // "X-Nimb-Access-Token" alike); others are refused with 401. Any non-empty one before.
  void CheckTokens(std::function<bool(const std::string&)> current);
  // The uploads refused for their token so far.
  int refused() const;
  // From now on a request for an image is taken and never answered, its connection held open
  // until the stand-in stops: a service that accepts and hangs.
  void Freeze();

 private:
  FakeArtworkService() = default;
  HttpReply Handle(const HttpRequest& request);

  std::unique_ptr<HttpServer> server_;
  mutable thread::Mutex mutex_;
  std::map<std::string, std::string> images_ GUARDED_BY(mutex_);
  std::function<bool(const std::string&)> current_ GUARDED_BY(mutex_);
  int refused_ GUARDED_BY(mutex_) = 0;
};

}  // namespace pellar::fakes

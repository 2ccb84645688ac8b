#pragma once
// Sends artwork images to the artwork service with the signed-in user's access token, and
// gives back the hash the service assigned.

#include <chrono>
#include <istream>
#include <string>

#include "artwork/service.h"
#include "interfaces/artwork.h"
#include "interfaces/token_client.h"
#include "lib/curl/client.h"

namespace pellar::artwork {

struct UploaderOptions {
  std::string service_url = kServiceURL;
  std::chrono::milliseconds timeout = std::chrono::seconds(20);  // the whole exchange
  size_t max_image_bytes = 32 << 20;                             // larger images are refused
  curl::ClientOptions http;
};

class Uploader final : public interfaces::ArtworkUploader {
 public:
  // `tokens` gives the access token of each upload; it must outlive the uploader.
  Uploader(interfaces::TokenClient& tokens, UploaderOptions options = {});

  // POSTs the image's bytes with the token in "X-Nimb-Access-Token" and as the bearer
  // authorisation. The reply's status is not looked at: its JSON {"hash", "error"} is. Fails
  // with the service's error text, or "hash string is empty".
  Result<std::string> Upload(std::istream& image) override;

 private:
  interfaces::TokenClient& tokens_;
  UploaderOptions options_;
  curl::Client http_;
};

}  // namespace pellar::artwork

#pragma once
// Sends artwork images to the artwork service with the signed-in user's access token, and
// gives back the hash the service assigned.

#include <chrono>
#include <istream>
#include <string>

#include "artwork/service.h"
#include "interfaces/artwork.h"
#include "interfaces/authorized_client.h"

namespace pellar::artwork {

struct UploaderOptions {
  std::string service_url = kServiceURL;
  std::chrono::milliseconds timeout = std::chrono::seconds(20);  // the whole exchange
  size_t max_image_bytes = 32 << 20;                             // larger images are refused
};

class Uploader final : public interfaces::ArtworkUploader {
 public:
  // `http` sends each upload in the user's name; it must outlive the uploader.
  Uploader(const interfaces::AuthorizedClient& http, UploaderOptions options = {});

  // POSTs the image's bytes with the access token in "X-Nimb-Access-Token" and as the bearer
  // authorisation (renewed as the client does). The reply's status is not looked at: its JSON
  // {"hash", "error"} is. Fails with the service's error text, or "hash string is empty".
  Result<std::string> Upload(std::istream& image) override;

 private:
  const interfaces::AuthorizedClient& http_;
  UploaderOptions options_;
};

}  // namespace pellar::artwork

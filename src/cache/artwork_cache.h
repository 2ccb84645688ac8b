#pragma once
// The artwork cache: 200x200 JPEG thumbnails of the artwork service's images, fetched by hash
// on first use, in the data folder's "cache/artworks". A record per thumbnail marks it
// present; nothing is evicted. Safe from any thread: two requests for one new hash may both
// fetch it, and the second file written replaces the first whole.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "artwork/service.h"
#include "artwork/thumbnail.h"
#include "cache/item_cache.h"
#include "lib/curl/client.h"
#include "lib/errors/error.h"

namespace pellar::cache {

struct ArtworkCacheOptions {
  std::filesystem::path root;
  std::string service_url = artwork::kServiceURL;
  std::chrono::milliseconds fetch_timeout = std::chrono::seconds(30);
  artwork::ThumbnailLimits limits;
  const curl::Client* http = nullptr;  // the process's; Open fails without one
};

class ArtworkCache : public ItemCache {
 public:
  static constexpr int kThumbnailSize = 200;
  static constexpr int kQuality = 90;

  // Makes root absolute, creates it (mode 0700) and opens the item cache there.
  static Result<std::unique_ptr<ArtworkCache>> Open(ArtworkCacheOptions options);

  // The thumbnail's path: the stored one, else fetched, scaled and stored now. A hash that
  // is not made of safe characters fails with kInvalidArgument before anything is touched;
  // "artwork <hash> not found" when the service answers 400 or above.
  Result<std::filesystem::path> Get(const std::string& hash);

  // The address of a local artwork server; empty, as nothing runs one.
  const std::string& ServerAddress() const { return server_address_; }

 private:
  ArtworkCache(std::filesystem::path root, std::unique_ptr<MetaStore> store,
               ArtworkCacheOptions options);

  ArtworkCacheOptions options_;
  std::string server_address_;
};

// The process-wide artwork cache; the first call builds it, later calls return its outcome.
Result<ArtworkCache*> NewArtworkCache(ArtworkCacheOptions options);
// Null until NewArtworkCache built it.
ArtworkCache* ArtworkCacheInstance();

}  // namespace pellar::cache

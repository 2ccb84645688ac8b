/*
 * Registers the "artwork" and "artworkServer" commands under "cache". Both look the cache up
 * through a stored getter each time they run, so they can be registered while the cache is still
 * unbuilt.
 */
#include "cache/artwork_commands.h"

namespace pellar::cache {
namespace {

struct ArtworkServices {
  std::function<ArtworkCache*()> cache;
};

struct ArtworkParams {
  std::string hash;
};
PELLAR_FIELDS(ArtworkParams, hash);

Result<rpc::Data> Artwork(const ArtworkServices& services, const ArtworkParams& params) {
  ArtworkCache* cache = services.cache();
  if (!cache) return Fail("the artwork cache is not available");
  auto path = cache->Get(params.hash);
  if (!path) return std::unexpected(path.error());
  // The reply is the path as a plain JSON string.
  return rpc::Data(nlohmann::json(path->string()));
}

Result<rpc::Data> ArtworkServer(const ArtworkServices& services) {
  ArtworkCache* cache = services.cache();
  return rpc::Data(nlohmann::json("http://" + (cache ? cache->ServerAddress() : "") + "/artwork/"));
}

}  // namespace

rpc::CommandTable ArtworkCommands(std::function<ArtworkCache*()> cache) {
  return rpc::Table(
      "cache", ArtworkServices{std::move(cache)},
      {{"artwork", Artwork,
        "the local path of the thumbnail of the artwork `hash`, fetched from the artwork service "
        "and kept when not yet cached"},
       {"artworkServer", ArtworkServer,
        "the address the thumbnails are served from: `http://`, the artwork cache's server "
        "address, which is empty, and `/artwork/`, so `http:///artwork/`"}});
}

}  // namespace pellar::cache

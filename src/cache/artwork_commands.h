#pragma once
// The interface's artwork commands of the type "cache", registered before the caches exist.

#include <functional>

#include "cache/artwork_cache.h"
#include "rpc/function_command.h"

namespace pellar::cache {

// "artwork" {hash}: the local path of the artwork's thumbnail (see ArtworkCache::Get).
// "artworkServer": "http://", the local artwork server's address and "/artwork/".
// `cache` gives the artwork cache when the commands run; while it gives null, "artwork"
// fails with "the artwork cache is not available" and "artworkServer" has no address.
rpc::CommandTable ArtworkCommands(std::function<ArtworkCache*()> cache = ArtworkCacheInstance);

}  // namespace pellar::cache

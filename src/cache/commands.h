#pragma once
// The interface's commands of the type "cache", as start-up registers them.

#include "cache/persistent_cache.h"
#include "cache/temporary_cache.h"
#include "rpc/function_command.h"

namespace pellar::cache {

// In registration order; the commands of a cache that could not be created (null) are left
// out:
// "temporaryCacheSize": the sum of the streaming cache's item files' lengths on disk, in bytes.
// "clearTemporary": deletes every streaming-cache item that nobody streams; no data.
// "clearPersistent": deletes every offline copy that nobody holds; no data.
// "persistentCacheSize": the sum of the offline cache's item files' lengths on disk, in bytes.
// None takes parameters.
rpc::CommandTable Commands(TemporaryCache* temporary, PersistentCache* persistent);

}  // namespace pellar::cache

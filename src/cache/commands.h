#pragma once
// The interface's commands of the type "cache", as start-up registers them.

#include "cache/temporary_cache.h"
#include "rpc/function_command.h"

namespace pellar::cache {

// In registration order; the commands of a cache that could not be created (null) are left
// out:
// "temporaryCacheSize": the sum of the streaming cache's item files' lengths on disk, in bytes.
// "clearTemporary": deletes every streaming-cache item that nobody streams; no data.
// None takes parameters.
rpc::CommandTable Commands(TemporaryCache* temporary);

}  // namespace pellar::cache

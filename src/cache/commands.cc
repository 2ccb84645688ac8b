/*
 * Builds the streaming-cache and offline-cache commands under "cache" from two cache pointers.
 * Each handler reaches its cache through a copy of CacheServices. A null pointer drops that
 * cache's pair of commands by joining an empty table in its place.
 */
#include "cache/commands.h"

namespace pellar::cache {
namespace {

struct CacheServices {
  TemporaryCache* temporary;
  PersistentCache* persistent;
};

Result<rpc::Data> TemporaryCacheSize(const CacheServices& services) {
  return rpc::Reply(services.temporary->Size());
}

Status ClearTemporary(const CacheServices& services) { return services.temporary->Clear(); }

// Current() is asked at each call, so the command clears whichever offline cache is current when
// it runs, not the one current at registration.
Status ClearPersistent(const CacheServices& services) {
  return services.persistent->Current().Clear();
}

Result<rpc::Data> PersistentCacheSize(const CacheServices& services) {
  return rpc::Reply(services.persistent->Current().Size());
}

}  // namespace

rpc::CommandTable Commands(TemporaryCache* temporary, PersistentCache* persistent) {
  const CacheServices services{temporary, persistent};
  rpc::CommandTable none;
  // For example, a null temporary cache and a live persistent one yield only clearPersistent and
  // persistentCacheSize.
  return rpc::Join({temporary
                        ? rpc::Table("cache", services,
                                     {{"temporaryCacheSize", TemporaryCacheSize,
                                       "the streaming cache's size on disk, in bytes"},
                                      {"clearTemporary", ClearTemporary,
                                       "deletes every file of the streaming cache not in use"}})
                        : none,
                    persistent ? rpc::Table("cache", services,
                                            {{"clearPersistent", ClearPersistent,
                                              "deletes every offline copy not in use"},
                                             {"persistentCacheSize", PersistentCacheSize,
                                              "the offline copies' size on disk, in bytes"}})
                               : none});
}

}  // namespace pellar::cache

#include "cache/commands.h"

namespace pellar::cache {
namespace {

struct CacheServices {
  TemporaryCache* temporary;
  PersistentCache* persistent;
};

Result<rpc::Data> SizeOf(ItemCache& cache) {
  auto size = cache.Size();
  if (!size) return std::unexpected(size.error());
  return rpc::Data(nlohmann::json(*size));
}

Result<rpc::Data> Cleared(ItemCache& cache) {
  if (auto cleared = cache.Clear(); !cleared) return std::unexpected(cleared.error());
  return rpc::Data();
}

Result<rpc::Data> TemporaryCacheSize(const CacheServices& services, const rpc::Cmd&) {
  return SizeOf(*services.temporary);
}

Result<rpc::Data> ClearTemporary(const CacheServices& services, const rpc::Cmd&) {
  return Cleared(*services.temporary);
}

Result<rpc::Data> ClearPersistent(const CacheServices& services, const rpc::Cmd&) {
  return Cleared(services.persistent->Current());
}

Result<rpc::Data> PersistentCacheSize(const CacheServices& services, const rpc::Cmd&) {
  return SizeOf(services.persistent->Current());
}

}  // namespace

rpc::CommandTable Commands(TemporaryCache* temporary, PersistentCache* persistent) {
  const CacheServices services{temporary, persistent};
  rpc::CommandTable none;
  return rpc::Join({temporary ? rpc::Table("cache", services,
                                           {{"temporaryCacheSize", TemporaryCacheSize},
                                            {"clearTemporary", ClearTemporary}})
                              : none,
                    persistent ? rpc::Table("cache", services,
                                            {{"clearPersistent", ClearPersistent},
                                             {"persistentCacheSize", PersistentCacheSize}})
                               : none});
}

}  // namespace pellar::cache

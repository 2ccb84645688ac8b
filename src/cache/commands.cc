#include "cache/commands.h"

namespace pellar::cache {
namespace {

struct Services {
  TemporaryCache* temporary;
};

Result<rpc::Data> TemporaryCacheSize(const Services& services, const rpc::Cmd&) {
  auto size = services.temporary->Size();
  if (!size) return std::unexpected(size.error());
  return rpc::Data(nlohmann::json(*size));
}

Result<rpc::Data> ClearTemporary(const Services& services, const rpc::Cmd&) {
  if (auto cleared = services.temporary->Clear(); !cleared) return std::unexpected(cleared.error());
  return rpc::Data();
}

}  // namespace

rpc::CommandTable Commands(TemporaryCache* temporary) {
  if (!temporary) return {};
  return rpc::Table(
      "cache", Services{temporary},
      {{"temporaryCacheSize", TemporaryCacheSize}, {"clearTemporary", ClearTemporary}});
}

}  // namespace pellar::cache

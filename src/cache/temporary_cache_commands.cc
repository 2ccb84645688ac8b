/*
 * Implements the two cache commands. Each one makes a single call on the shared TemporaryCache,
 * passes any error on as the command's error, and turns a result into reply data.
 */
#include "cache/temporary_cache_commands.h"

namespace pellar::cache {

Result<TemporaryCacheCommand::Data> TemporaryCacheSizeCommand::Execute(rpc::Cmd) {
  auto size = cache_.Size();
  // The size query's error goes back unchanged, and no reply data is built.
  if (!size) return std::unexpected(size.error());
  return Data(nlohmann::json(*size));
}

Result<TemporaryCacheCommand::Data> ClearTemporaryCommand::Execute(rpc::Cmd) {
  if (auto cleared = cache_.Clear(); !cleared) return std::unexpected(cleared.error());
  // An empty Data is the whole reply once the clear succeeds.
  return Data();
}

std::vector<std::shared_ptr<rpc::CmdInterface>> TemporaryCacheCommands(TemporaryCache& cache) {
  return {std::make_shared<TemporaryCacheSizeCommand>(cache),
          std::make_shared<ClearTemporaryCommand>(cache)};
}

}  // namespace pellar::cache

#pragma once
// The interface's commands of the streaming cache, "cache.temporaryCacheSize" and
// "cache.clearTemporary"; start-up hands the list from TemporaryCacheCommands to the command
// registry.

#include <memory>
#include <string>
#include <vector>

#include "cache/temporary_cache.h"
#include "lib/errors/error.h"
#include "rpc/command.h"

namespace pellar::cache {

// These commands take no parameters.
class TemporaryCacheCommand : public rpc::CmdInterface {
 public:
  using Data = rpc::Data;

  explicit TemporaryCacheCommand(TemporaryCache& cache) : cache_(cache) {}
  std::string Type() const final { return "cache"; }

 protected:
  TemporaryCache& cache_;
};

// "temporaryCacheSize": the sum of the item files' lengths on disk, in bytes.
class TemporaryCacheSizeCommand : public TemporaryCacheCommand {
 public:
  using TemporaryCacheCommand::TemporaryCacheCommand;
  Result<Data> Execute(rpc::Cmd request) override;
  std::string Name() const override { return "temporaryCacheSize"; }
};

// "clearTemporary": deletes every item that nobody streams; no data.
class ClearTemporaryCommand : public TemporaryCacheCommand {
 public:
  using TemporaryCacheCommand::TemporaryCacheCommand;
  Result<Data> Execute(rpc::Cmd request) override;
  std::string Name() const override { return "clearTemporary"; }
};

// The two commands over the cache, in registration order.
std::vector<std::shared_ptr<rpc::CmdInterface>> TemporaryCacheCommands(TemporaryCache& cache);

}  // namespace pellar::cache

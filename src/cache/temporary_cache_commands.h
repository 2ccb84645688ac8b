#pragma once
// The interface's commands of the streaming cache, "cache.temporaryCacheSize" and
// "cache.clearTemporary". Each has the operations of a registry command (Execute, ID, Name,
// Type); start-up hands the list from TemporaryCacheCommands to the command registry.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache/temporary_cache.h"
#include "lib/errors/error.h"

namespace pellar::cache {

class TemporaryCacheCommand {
 public:
  // The reply's data; none when the command answers with no data.
  using Data = std::optional<nlohmann::json>;

  explicit TemporaryCacheCommand(TemporaryCache& cache) : cache_(cache) {}
  virtual ~TemporaryCacheCommand() = default;

  // Runs with the request's parameters (these commands take none).
  virtual Result<Data> Execute(const nlohmann::json& params) = 0;
  std::string ID() const { return Type() + "." + Name(); }
  virtual std::string Name() const = 0;
  std::string Type() const { return "cache"; }

 protected:
  TemporaryCache& cache_;
};

// "temporaryCacheSize": the sum of the item files' lengths on disk, in bytes.
class TemporaryCacheSizeCommand : public TemporaryCacheCommand {
 public:
  using TemporaryCacheCommand::TemporaryCacheCommand;
  Result<Data> Execute(const nlohmann::json& params) override;
  std::string Name() const override { return "temporaryCacheSize"; }
};

// "clearTemporary": deletes every item that nobody streams; no data.
class ClearTemporaryCommand : public TemporaryCacheCommand {
 public:
  using TemporaryCacheCommand::TemporaryCacheCommand;
  Result<Data> Execute(const nlohmann::json& params) override;
  std::string Name() const override { return "clearTemporary"; }
};

// The two commands over the cache, in registration order.
std::vector<std::shared_ptr<TemporaryCacheCommand>> TemporaryCacheCommands(TemporaryCache& cache);

}  // namespace pellar::cache

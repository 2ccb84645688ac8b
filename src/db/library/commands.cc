#include "db/library/commands.h"

#include "db/library/admin_commands.h"

namespace pellar::library {

std::vector<std::shared_ptr<rpc::CmdInterface>> Commands(
    Library instance, std::function<interfaces::StorageClient*()> storage) {
  // The artist, album, track, playlist and playlist item commands join at their places
  // before these three.
  return {
      std::make_shared<ClearCommand>(instance),
      std::make_shared<StatsCommand>(instance),
      std::make_shared<FileTreeCommand>(std::move(storage)),
  };
}

}  // namespace pellar::library

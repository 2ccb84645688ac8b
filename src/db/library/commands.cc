#include "db/library/commands.h"

#include "db/library/admin_commands.h"
#include "db/library/catalogue_commands.h"

namespace pellar::library {

std::vector<std::shared_ptr<rpc::CmdInterface>> Commands(
    Library instance, std::function<interfaces::StorageClient*()> storage,
    std::function<interfaces::ArtworkUploader*()> artwork) {
  auto catalogue =
      std::make_shared<const CatalogueServices>(CatalogueServices{instance, std::move(artwork)});
  std::vector<std::shared_ptr<rpc::CmdInterface>> commands;
  for (const CommandList& part :
       {ArtistCommands(catalogue), AlbumCommands(catalogue), TrackCommands(catalogue)}) {
    commands.insert(commands.end(), part.begin(), part.end());
  }
  // The playlist and playlist item commands join here, before these three.
  commands.push_back(std::make_shared<ClearCommand>(instance));
  commands.push_back(std::make_shared<StatsCommand>(instance));
  commands.push_back(std::make_shared<FileTreeCommand>(std::move(storage)));
  return commands;
}

}  // namespace pellar::library

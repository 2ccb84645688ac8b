/*
 * Assembles the library's command objects into one list: the catalogue commands share a single
 * CatalogueServices record over the library and the artwork getter, the playlist commands each
 * hold the library (two of them also the artwork getter), and the admin commands come last, with
 * the file-tree one taking the storage getter.
 */
#include "db/library/commands.h"

#include "db/library/admin_commands.h"
#include "db/library/catalogue_commands.h"
#include "db/library/playlist_commands.h"

namespace pellar::library {

std::vector<std::shared_ptr<rpc::CmdInterface>> Commands(
    Library instance, std::function<interfaces::StorageClient*()> storage,
    std::function<interfaces::ArtworkUploader*()> artwork) {
  // One shared, immutable record serves every artist, album and track command, so they all see the
  // same library and artwork getter.
  auto catalogue = std::make_shared<const CatalogueServices>(CatalogueServices{instance, artwork});
  std::vector<std::shared_ptr<rpc::CmdInterface>> commands;
  for (const CommandList& part :
       {ArtistCommands(catalogue), AlbumCommands(catalogue), TrackCommands(catalogue)}) {
    commands.insert(commands.end(), part.begin(), part.end());
  }
  for (const std::shared_ptr<rpc::CmdInterface>& command : CommandList{
           std::make_shared<PlaylistsCommand>(instance),
           std::make_shared<CreatePlaylistCommand>(instance),
           std::make_shared<UpdatePlaylistCommand>(instance, artwork),
           std::make_shared<DeletePlaylistCommand>(instance),
           std::make_shared<PlaylistItemsCommand>(instance),
           std::make_shared<PlaylistItemsCountCommand>(instance),
           std::make_shared<CreatePlaylistItemsCommand>(instance),
           std::make_shared<UpdatePlaylistItemCommand>(instance, artwork),
           std::make_shared<MovePlaylistItemsCommand>(instance),
           std::make_shared<DeletePlaylistItemsCommand>(instance),
           std::make_shared<ReorderPlaylistItemsCommand>(instance),
       }) {
    commands.push_back(command);
  }
  commands.push_back(std::make_shared<ClearCommand>(instance));
  commands.push_back(std::make_shared<StatsCommand>(instance));
  // The storage getter is moved here, last, because no earlier command in the list uses it.
  commands.push_back(std::make_shared<FileTreeCommand>(std::move(storage)));
  return commands;
}

}  // namespace pellar::library

/*
 * Builds the single library command table from one shared services record, joining the artist,
 * album, track, playlist and admin parts in that order.
 */
#include "db/library/commands/commands.h"

namespace pellar::library {

rpc::CommandTable Commands(Library instance, std::function<interfaces::StorageClient*()> storage,
                           std::function<interfaces::ArtworkUploader*()> artwork) {
  const CommandServices services{instance, std::move(storage), std::move(artwork)};
  return rpc::Join({ArtistCommands(services), AlbumCommands(services), TrackCommands(services),
                    PlaylistCommands(services), AdminCommands(services)});
}

}  // namespace pellar::library

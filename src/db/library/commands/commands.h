#pragma once
// Every "library" command, as start-up registers them with the command registry. Reads go
// through the library instance; every write goes through an up-syncing copy made for that run,
// so the interface's changes are queued for the cloud.

#include <functional>

#include <nlohmann/json.hpp>

#include "db/library/library.h"
#include "interfaces/artwork.h"
#include "interfaces/storage_client.h"
#include "ptypes/objectid/kind.h"
#include "rpc/function_command.h"
#include "services/api/protojson/kind.h"

namespace pellar::library {

// What the library's handlers share: the library instance and two services that may come
// later (each getter returns null while there is none).
struct CommandServices {
  Library library;
  std::function<interfaces::StorageClient*()> storage;
  std::function<interfaces::ArtworkUploader*()> artwork;

  interfaces::StorageClient* Storage() const { return storage ? storage() : nullptr; }
  interfaces::ArtworkUploader* Artwork() const { return artwork ? artwork() : nullptr; }
};

// The library's commands in registration order, over `instance` (the process-wide library).
rpc::CommandTable Commands(Library instance, std::function<interfaces::StorageClient*()> storage,
                           std::function<interfaces::ArtworkUploader*()> artwork = nullptr);

// The parts of the table, in its order.
// "artists", "updateArtist", "mergeArtists", "deleteArtist", "moveAlbumsToArtist".
rpc::CommandTable ArtistCommands(const CommandServices& services);
// "albums", "album", "updateAlbum", "moveAlbum", "mergeAlbums", "deleteAlbum".
rpc::CommandTable AlbumCommands(const CommandServices& services);
// "tracks", "updateTrack", "deleteTracks", "moveTracks".
rpc::CommandTable TrackCommands(const CommandServices& services);
// "playlists", "createPlaylist", "updatePlaylist", "deletePlaylist", "playlistItems",
// "playlistItemsCount", "createPlaylistItems", "updatePlaylistItem", "movePlaylistItems",
// "deletePlaylistItems", "reorderPlaylistItems".
rpc::CommandTable PlaylistCommands(const CommandServices& services);
// "clear": drops and re-creates every table, queues included; no data.
// "stats": the numbers of records not deleted, per table; a count that fails reads 0.
// "fileTree": the user's cloud files as FlattenFileTree lists them.
rpc::CommandTable AdminCommands(const CommandServices& services);

// The user's cloud files as a flat list {"id", "key", "modified", "size"}, walked from `root`
// with an empty path prefix; deleted folders are left out with everything below them. A file
// without a modification time reads 0.
nlohmann::json FlattenFileTree(const interfaces::StorageFolder& root);

}  // namespace pellar::library

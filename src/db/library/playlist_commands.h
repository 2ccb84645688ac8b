#pragma once
// The commands of the library's playlists, their items and the items' order. Each holds the
// process-wide library: commands that only read use it, commands that write make an
// up-syncing copy of it for the run, so the interface's changes are queued for the cloud.

#include <string>

#include <functional>
#include "db/library/admin_commands.h"

#include "db/library/library.h"
#include "interfaces/artwork.h"

namespace pellar::library {

class PlaylistCommand : public LibraryCommand {
 public:
  // `artwork` returns the artwork service, null while there is none.
  explicit PlaylistCommand(Library instance,
                           std::function<interfaces::ArtworkUploader*()> artwork = nullptr)
      : library_(instance.Clone(false)), artwork_(std::move(artwork)) {}

 protected:
  Library Syncing() const { return library_.Clone(true); }

  Library library_;
  std::function<interfaces::ArtworkUploader*()> artwork_;
};

#define PELLAR_PLAYLIST_COMMAND(Class, name)           \
  class Class final : public PlaylistCommand {         \
   public:                                             \
    using PlaylistCommand::PlaylistCommand;            \
    Result<Data> Execute(rpc::Cmd request) override;   \
    std::string Name() const override { return name; } \
  }

// {"total", "items"}: a page of the live playlists, newest first by default.
PELLAR_PLAYLIST_COMMAND(PlaylistsCommand, "playlists");
// A new playlist with the name (names may repeat).
PELLAR_PLAYLIST_COMMAND(CreatePlaylistCommand, "createPlaylist");
// A new name and/or artwork; an unchanged playlist is answered as read, nothing written.
PELLAR_PLAYLIST_COMMAND(UpdatePlaylistCommand, "updatePlaylist");
// The playlist and its items marked deleted; answers the playlist as marked.
PELLAR_PLAYLIST_COMMAND(DeletePlaylistCommand, "deletePlaylist");
// {"total", "items"}: a page of one playlist's live items, by orderNum by default; the filter
// matches names, albums and artists and does not narrow the total.
PELLAR_PLAYLIST_COMMAND(PlaylistItemsCommand, "playlistItems");
// The number of one playlist's live items (of all playlists without playlistId).
PELLAR_PLAYLIST_COMMAND(PlaylistItemsCountCommand, "playlistItemsCount");
// Items from tracks, cloud files or addresses put at a position of a playlist given by id or
// created from its name; answers every new item, stored or not.
PELLAR_PLAYLIST_COMMAND(CreatePlaylistItemsCommand, "createPlaylistItems");
// Edits artistName, albumName, name and artwork of an item.
PELLAR_PLAYLIST_COMMAND(UpdatePlaylistItemCommand, "updatePlaylistItem");
// Moves items (all of "from" without ids) to a position of another playlist.
PELLAR_PLAYLIST_COMMAND(MovePlaylistItemsCommand, "movePlaylistItems");
// Marks items (all of the playlist without ids) deleted.
PELLAR_PLAYLIST_COMMAND(DeletePlaylistItemsCommand, "deletePlaylistItems");
// Puts items at a place of their playlist and numbers its items 0 to n-1.
PELLAR_PLAYLIST_COMMAND(ReorderPlaylistItemsCommand, "reorderPlaylistItems");

#undef PELLAR_PLAYLIST_COMMAND

}  // namespace pellar::library

#pragma once
// The "library" commands of artists, albums and tracks: lists with search, order and pages,
// edits, merges, moves and soft deletes. Reads go through the library instance; every write
// goes through an up-syncing copy made for that run, so it is queued for the cloud.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/library/admin_commands.h"
#include "interfaces/artwork.h"

namespace pellar::library {

// What the commands work with: the library instance and the artwork service (null while
// there is none).
struct CatalogueServices {
  Library library;
  std::function<interfaces::ArtworkUploader*()> artwork;
};

// One command: a name and the function that runs it.
class CatalogueCommand final : public LibraryCommand {
 public:
  using Run = Result<Data> (*)(const CatalogueServices&, const rpc::Cmd&);
  CatalogueCommand(std::string name, Run run, std::shared_ptr<const CatalogueServices> services)
      : name_(std::move(name)), run_(run), services_(std::move(services)) {}
  Result<Data> Execute(rpc::Cmd request) override { return run_(*services_, request); }
  std::string Name() const override { return name_; }

 private:
  std::string name_;
  Run run_;
  std::shared_ptr<const CatalogueServices> services_;
};

using CommandList = std::vector<std::shared_ptr<rpc::CmdInterface>>;

// In registration order: "artists", "updateArtist", "mergeArtists", "deleteArtist",
// "moveAlbumsToArtist".
CommandList ArtistCommands(std::shared_ptr<const CatalogueServices> services);
// "albums", "album", "updateAlbum", "moveAlbum", "mergeAlbums", "deleteAlbum".
CommandList AlbumCommands(std::shared_ptr<const CatalogueServices> services);
// "tracks", "updateTrack", "deleteTracks", "moveTracks".
CommandList TrackCommands(std::shared_ptr<const CatalogueServices> services);

}  // namespace pellar::library

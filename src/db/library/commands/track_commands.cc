#include "db/library/commands/commands.h"
#include "db/library/listing.h"

namespace pellar::library {

namespace {

using api::Track;

struct TracksParams : ListParams {
  std::string genre;
  bool downloaded = false;
  objectid::ObjectId albumId;
  objectid::ObjectId startFrom;  // sent by the interface, not used
};
PELLAR_FIELDS(TracksParams, limit, offset, order, genre, filter, downloaded, albumId, startFrom);

struct UpdateTrackParams {
  objectid::ObjectId id;
};
PELLAR_FIELDS(UpdateTrackParams, id);

struct DeleteTracksParams {
  std::vector<objectid::ObjectId> ids;
};
PELLAR_FIELDS(DeleteTracksParams, ids);

struct MoveTracksParams {
  api::Album album;
  std::vector<objectid::ObjectId> tracks;
};
PELLAR_FIELDS(MoveTracksParams, album, tracks);

const OrderColumns kTrackOrderColumns{
    Track::descriptor(),
    {api::Album::descriptor(), api::Artist::descriptor()},
    {{"album", "albums.normalizedName"}, {"artist", "artists.normalizedName"}}};

Result<rpc::Data> ListTracks(const CommandServices& services, const rpc::Cmd& request) {
  auto params = rpc::Decode<TracksParams>(request);
  if (!params) return Fail(params.error());
  if (!objectid::Hex(params->albumId).empty()) {
    auto tracks = services.library.AlbumTracks(params->albumId);
    if (!tracks) return Wrap(tracks, "could not get tracks");
    return ListAnswer(static_cast<int64_t>(tracks->size()), *tracks);
  }
  const Page page = PageOf(*params, nullptr);  // no default order
  auto order = OrderTerms(page.order, kTrackOrderColumns);
  if (!order) return Wrap(order, "could not get tracks");
  auto listed = services.library.Tracks(page.offset, page.limit, std::move(*order), params->genre,
                                        params->filter, params->downloaded);
  if (!listed) return Wrap(listed, "could not get tracks");
  return ListAnswer(listed->total, listed->tracks);
}

Result<rpc::Data> UpdateTrack(const CommandServices& services, const rpc::Cmd& request) {
  auto params = rpc::Decode<UpdateTrackParams>(request);
  if (!params) return Fail(params.error());
  const Library library = services.library.UpSyncing();
  auto track = library.Track(params->id);
  if (!track) return Fail(track.error());
  const nlohmann::json edits = request.FilterParams(
      {"artworkUrl", "composer", "discNumber", "discTotal", "genreName", "duration",
       "isCompilation", "lyrics", "name", "partial", "releaseYear", "trackNumber", "trackTotal"});
  if (edits.empty()) return RecordAnswer(*track);
  // Read into a copy: a failed edit leaves nothing half applied.
  api::Track edited = *track;
  if (Status decoded = decode::Decode(edits, edited); !decoded) {
    return Fail(decoded.error().wrap("could not update track fields"));
  }
  if (Status saved = library.UpdateTrack(edited); !saved) return Fail(saved.error());
  return RecordAnswer(edited);
}

Result<rpc::Data> DeleteTracks(const CommandServices& services, const rpc::Cmd& request) {
  auto params = rpc::Decode<DeleteTracksParams>(request);
  if (!params) return Fail(params.error());
  if (Status deleted = services.library.UpSyncing().DeleteTracks(params->ids); !deleted) {
    return Fail(deleted.error());
  }
  return rpc::Data{};
}

Result<rpc::Data> MoveTracks(const CommandServices& services, const rpc::Cmd& request) {
  auto params = rpc::Decode<MoveTracksParams>(request);
  if (!params) return Fail(params.error());
  Status moved = services.library.UpSyncing().MoveTracks(std::move(params->album), params->tracks);
  if (!moved) return Fail(moved.error());
  return rpc::Data{};
}

}  // namespace

rpc::CommandTable TrackCommands(const CommandServices& services) {
  return rpc::Table("library", services,
                    {{"tracks", ListTracks},
                     {"updateTrack", UpdateTrack},
                     {"deleteTracks", DeleteTracks},
                     {"moveTracks", MoveTracks}});
}

}  // namespace pellar::library

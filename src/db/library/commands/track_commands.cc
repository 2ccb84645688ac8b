/*
 * Serves the library's track commands: a page of tracks or one album's tracks, edits to one
 * track's fields, deleting tracks, and queuing their move to another album. Each handler gets its
 * request decoded into a params struct, whose fields PELLAR_FIELDS names. It answers with the JSON
 * helpers of listing.h. The write handlers go through an up-syncing copy of services.library, so
 * each change they make is also queued for the cloud.
 */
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

// The order keys of tracks: their own columns, or the columns of albums and artists given with
// their table prefix. The keys "album" and "artist" stand for the joined tables' normalizedName.
// The function-local static is built once, on first use.
const OrderColumns& TrackOrderColumns() {
  static const OrderColumns columns{
      Track::descriptor(),
      {api::Album::descriptor(), api::Artist::descriptor()},
      {{"album", "albums.normalizedName"}, {"artist", "artists.normalizedName"}}};
  return columns;
}

Result<rpc::Data> ListTracks(const CommandServices& services, const TracksParams& params,
                             const rpc::Cmd& request) {
  // When albumId is set (its hex form is not empty), the whole album is answered. Offset, limit,
  // order, genre, filter and downloaded are ignored, and the total is just the number of tracks
  // returned.
  if (!objectid::Hex(params.albumId).empty()) {
    auto tracks = services.library.AlbumTracks(params.albumId);
    if (!tracks) return Wrap(tracks, "could not get tracks");
    return ListAnswer(static_cast<int64_t>(tracks->size()), *tracks);
  }
  // With no default order, the client's order keys are kept as sent even when limit was 0. A limit
  // of 0 still becomes kDefaultPageSize.
  const Page page = PageOf(params, nullptr);  // no default order
  auto order = OrderTerms(page.order, TrackOrderColumns());
  if (!order) return Wrap(order, "could not get tracks");
  // Pages larger than kLargePageRows, or with a negative limit, wait for a large reply turn. The
  // turn is kept in a local so it lives until the reply is built.
  auto turn = PageTurn(page, request);
  if (!turn) return Wrap(turn, "could not get tracks");
  // TracksText writes the items as JSON straight from the rows, so ListAnswer splices that text in
  // without building records.
  auto listed = services.library.TracksText(page.offset, page.limit, std::move(*order),
                                            params.genre, params.filter, params.downloaded);
  if (!listed) return Wrap(listed, "could not get tracks");
  return ListAnswer(listed->total, listed->items);
}

// The track's fields "updateTrack" reads as sent.
constexpr std::string_view kTrackEdits[] = {
    "artworkUrl",  "composer",      "discNumber", "discTotal", "genreName",
    "duration",    "isCompilation", "lyrics",     "name",      "partial",
    "releaseYear", "trackNumber",   "trackTotal"};

Result<rpc::Data> UpdateTrack(const CommandServices& services, const UpdateTrackParams& params,
                              const rpc::Cmd& request) {
  // The up-syncing copy makes UpdateTrack queue the saved change for the cloud.
  const Library library = services.library.UpSyncing();
  auto track = library.Track(params.id);
  if (!track) return Fail(track.error());
  // Only the keys of kTrackEdits that the request carries are kept. A request with none of them
  // gets the stored track back, with nothing written or queued.
  const nlohmann::json edits = request.FilterParams(kTrackEdits);
  if (edits.empty()) return RecordAnswer(*track);
  // Read into a copy: a failed edit leaves nothing half applied.
  api::Track edited = *track;
  // Decoding overlays only the sent keys on the copy; every other field keeps its stored value.
  if (Status decoded = decode::Decode(edits, edited); !decoded) {
    return Fail(decoded.error().wrap("could not update track fields"));
  }
  if (Status saved = library.UpdateTrack(edited); !saved) return Fail(saved.error());
  return RecordAnswer(edited);
}

Status DeleteTracks(const CommandServices& services, const DeleteTracksParams& params) {
  // The tracks are soft-deleted and their albums recounted, then one delete row listing the ids is
  // queued.
  return services.library.UpSyncing().DeleteTracks(params.ids);
}

Status MoveTracks(const CommandServices& services, const MoveTracksParams& params) {
  // This is only queued. The local tracks keep their album until the cloud's change comes back.
  return services.library.UpSyncing().MoveTracks(params.album, params.tracks);
}

}  // namespace

// The updateTrack entry also carries kTrackEdits, the same keys UpdateTrack filters from the
// request.
rpc::CommandTable TrackCommands(const CommandServices& services) {
  return rpc::Table(
      "library", services,
      {{"tracks", ListTracks,
        "the tracks, as a page: {total, items}; `offset` and `limit` (0: 100), `order` keys (`-` "
        "before one: descending), `filter` words, `genre`, `downloaded` (only those with an "
        "offline copy); with `albumId` every track of that album"},
       {"updateTrack", UpdateTrack,
        "changes the keys sent of the track `id` and queues the change; answers the track",
        kTrackEdits},
       {"deleteTracks", DeleteTracks, "deletes the tracks `ids`"},
       {"moveTracks", MoveTracks,
        "queues the move of `tracks` to `album` (kept or new) for the cloud; nothing changes here "
        "until its change comes back"}});
}

}  // namespace pellar::library

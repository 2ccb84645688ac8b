// The track operations of the library.

#include <optional>

#include "db/library/library.h"
#include "db/library/listing.h"
#include "db/library/record_ops.h"
#include "db/library/search.h"
#include "db/library/search.pb.h"
#include "db/library/search_index.h"
#include "lib/log/log.h"
#include "services/api/v1/api.pb.h"

namespace pellar::library {

using api::Track;
using driver::FieldOpEq;
using driver::Where;

// Counting is handed entirely to ops::CountLive for the Track record, with the caller's conditions
// passed through unchanged.
Result<int64_t> Library::TracksCount(std::vector<driver::QueryWhere> where) const {
  return ops::CountLive<api::Track>(*driver_, std::move(where));
}

// Builds the page query and works out its total in the same call. The total comes from one of
// three sources: the count kept for the search index, a count over the index alone, or a count
// over the tracks query itself. A failed count is logged and gives a total of 0, and the query is
// still returned.
std::pair<int64_t, driver::Query> Library::TracksQuery(int64_t offset, int64_t limit,
                                                       std::vector<std::string> order,
                                                       const std::string& genre,
                                                       std::string_view filter,
                                                       bool downloaded) const {
  driver::Query query;
  // Every query starts with this deletion test, so a where list of size 1 below means neither a
  // genre nor the downloaded flag added a condition.
  query.where = {Where("tracks.isDeleted", FieldOpEq, false)};
  if (!genre.empty()) query.where.push_back(Where("tracks.genreName", FieldOpEq, genre));
  if (downloaded) query.where.push_back(Where("tracks.localId", FieldOpEq, "true"));
  // The search has two parts, a full-text match and LIKE conditions in search.where, and each part
  // is checked separately below.
  const NameSearch search = SearchOf(filter, kTrackNames);
  // Left joins on the albums' and artists' keys cannot change the number of tracks, so the
  // total is counted over the joins only when the LIKE test reads the joined names. The index
  // holds the live tracks only: when it alone decides and nothing else narrows the list, its
  // own count is the total.
  driver::Query count = query;
  // The count copy takes the search before the joins are added, so this count runs over tracks
  // alone.
  AddSearch(count, search);
  const driver::Record* counted = &api::Track::default_instance();
  // Example: a filter with an exact search, no genre and downloaded false. The count becomes a
  // bare MATCH against the index, and it counts TrackSearch rows instead of tracks.
  if (search.exact() && query.where.size() == 1) {
    count = driver::Query();
    count.where = {Where(std::string(kTrackNames.index), driver::FieldOpMatch, search.match)};
    counted = &TrackSearch::default_instance();
  }
  query.AddJoin("LEFT JOIN albums ON tracks.albumId = albums.id");
  query.AddJoin("LEFT JOIN artists ON albums.artistId = artists.id");
  AddSearch(query, search);
  if (!search.where.empty()) count = query;

  int64_t total = 0;
  // Nothing narrows the list: the triggers of the index keep its total.
  std::optional<int64_t> kept;
  // Only the deletion test remains, and there is neither a match nor LIKE conditions.
  if (query.where.size() == 1 && search.match.empty() && search.where.empty()) {
    auto live = LiveRows(*driver_, "tracks");
    // If LiveRows fails, kept stays empty and the total falls back to a count.
    if (live) kept = *live;
  }
  if (kept) {
    total = *kept;
  } else if (auto counted_total = driver_->Count(*counted, &count); counted_total) {
    total = *counted_total;
  } else {
    log::Error("could not count tracks", {{"error", counted_total.error()}});
  }
  // The selection, order and paging are set after the count copies were taken, so the total
  // ignores offset, limit and order.
  query.AddSelect("tracks.*");
  query.order = std::move(order);
  query.offset = offset;
  query.limit = limit;
  return {total, std::move(query)};
}

Result<Library::TrackPage> Library::Tracks(int64_t offset, int64_t limit,
                                           std::vector<std::string> order, const std::string& genre,
                                           std::string_view filter, bool downloaded) const {
  // Only a failed Find makes this call fail; a failed count still returns a page with total 0.
  auto [total, query] = TracksQuery(offset, limit, std::move(order), genre, filter, downloaded);
  TrackPage page{.total = total};
  if (Status found = driver_->Find(page.tracks, &query); !found) {
    return std::unexpected(found.error());
  }
  return page;
}

Result<Library::TrackPageText> Library::TracksText(int64_t offset, int64_t limit,
                                                   std::vector<std::string> order,
                                                   const std::string& genre,
                                                   std::string_view filter, bool downloaded) const {
  auto [total, query] = TracksQuery(offset, limit, std::move(order), genre, filter, downloaded);
  TrackPageText page{.total = total};
  // The rows are written straight into page.items as JSON, without being decoded into Track
  // messages.
  if (Status found = AppendRowsJson(*driver_, api::Track::default_instance(), query, page.items);
      !found) {
    return std::unexpected(found.error());
  }
  return page;
}

Result<Track> Library::Track(const objectid::ObjectId& id) const {
  return ops::ById<api::Track>(*driver_, id);
}

// A track is matched on album, normalized name, file item and start position. ReadyRecords
// compares the same four fields for tracks that are not stored yet.
Status Library::FindTrack(api::Track& track) const {
  return ops::FindLive(*driver_, track,
                       {Where("albumId", FieldOpEq, track.albumid()),
                        Where("normalizedName", FieldOpEq, track.normalizedname()),
                        Where("fileItemId", FieldOpEq, track.fileitemid()),
                        Where("startPosition", FieldOpEq, track.startposition())});
}

Status Library::UpdateTrack(api::Track& track) const {
  return ops::SaveQueued(*this, track, ItemTypeTrack);
}

Status Library::UpsertTracks(const std::vector<api::Track>& tracks) const {
  return ops::UpsertQueued(*this, tracks, ItemTypeTrack, {"localId"});
}

Status Library::ChangeTracksAlbumId(const objectid::ObjectId& from,
                                    const objectid::ObjectId& to) const {
  // No deletion test is applied, so tracks already marked deleted are moved to the new album too.
  driver::Query query;
  query.where = {Where("albumId", FieldOpEq, from)};
  return driver_->Updates(api::Track::default_instance(), &query, {{"albumId", to}});
}

// Marks the tracks deleted, recounts each album they belong to, then queues one up-sync delete for
// all the ids. Only a failed marking or a failed album read fails the call; failed recounts and a
// failed queue are only logged.
Status Library::DeleteTracks(const std::vector<objectid::ObjectId>& ids) const {
  driver::Query chosen;
  chosen.where = {Where("id", driver::FieldOpIn, ids)};
  // An empty list skips the database work, but a delete request with no ids is still queued.
  if (!ids.empty()) {
    if (Status marked =
            driver_->Updates(api::Track::default_instance(), &chosen, {{"isDeleted", true}});
        !marked) {
      return marked;
    }
    // These Track rows carry only albumId, one row per distinct album.
    std::vector<api::Track> albums;
    if (Status read = driver_->Raw("SELECT DISTINCT albumId FROM tracks WHERE id IN (?)", albums,
                                   {driver::Value(ids)});
        !read) {
      log::Error("could not get track's albums id", {{"error", read.error()}});
      return read;
    }
    for (const api::Track& album : albums) {
      // The recount runs after the marking, so it sees the new isDeleted values.
      if (Status recounted = RecountAlbumTracksCount(album.albumid()); !recounted) {
        log::Error("could not recount album tracks",
                   {{"album", objectid::Hex(album.albumid())}, {"error", recounted.error()}});
      }
    }
  }
  ::api::v1::ByIdsRequest request;
  for (const objectid::ObjectId& id : ids) request.add_ids(objectid::Hex(id));
  // QueueUpSync returns at once when up_sync_needed_ is false.
  if (Status queued = QueueUpSync(ItemTypeTrack, UpSyncItemOpDelete, request); !queued) {
    log::Error("could not create UpSyncItem for track " + ops::HexList(ids),
               {{"error", queued.error()}});
  }
  return {};
}

// Changes no local row and only queues the move. It calls ops::QueueRequest directly, not
// QueueUpSync, so the up_sync_needed_ check does not apply, and a failure to queue fails the call.
Status Library::MoveTracks(api::Album album, const std::vector<objectid::ObjectId>& ids) const {
  ::api::v1::MoveTracksRequest request;
  for (const objectid::ObjectId& id : ids) *request.add_tracksids() = id;
  *request.mutable_dstalbum() = std::move(album);
  if (Status queued = ops::QueueRequest(*this, ItemTypeTrack, UpSyncItemOpMove, nullptr, request);
      !queued) {
    return Fail(queued.error().wrap("could not create UpSyncItem for tracks " + ops::HexList(ids)));
  }
  return {};
}

}  // namespace pellar::library

// The album operations of the library.

#include "db/library/library.h"
#include "db/library/listing.h"
#include "db/library/record_ops.h"
#include "db/library/search.h"
#include "lib/log/log.h"
#include "services/api/v1/api.pb.h"

namespace pellar::library {

using api::Album;
using api::Track;
using driver::FieldOpEq;
using driver::Where;

namespace {

// Puts "albums." before the unqualified columns of the conditions (groups included).
void QualifyAlbums(std::vector<driver::QueryWhere>& where) {
  // Walks nested groups recursively. A condition field without a dot gets the prefix, so "name"
  // becomes "albums.name", while an already qualified field such as "artists.name" is left alone.
  for (driver::QueryWhere& item : where) {
    if (item.is_condition() && item.field.find('.') == std::string::npos) {
      item.field = "albums." + item.field;
    }
    QualifyAlbums(item.group);
  }
}

}  // namespace

Result<int64_t> Library::AlbumsCount(std::vector<driver::QueryWhere> where,
                                     std::string_view filter) const {
  // The conditions stay unqualified here, since a count has no join.
  return ops::CountLive<api::Album>(*driver_, std::move(where), SearchOf(filter, kAlbumNames));
}

Result<std::vector<Album>> Library::Albums(int64_t offset, int64_t limit,
                                           std::vector<std::string> order,
                                           std::vector<driver::QueryWhere> where,
                                           std::string_view filter) const {
  driver::Query query;
  // Only the album's own columns are read, so columns from the joined artists table never reach
  // the Album rows.
  query.AddSelect("albums.*");
  // Conditions are qualified before any join is added, so a column that both tables share cannot
  // become ambiguous.
  QualifyAlbums(where);
  query.where = ops::Live("albums.isDeleted", std::move(where));
  // The join is added only when the order refers to the artists table, e.g. sorting albums by
  // artist name.
  if (UsesTable(order, "artists"))
    query.AddJoin("LEFT JOIN artists ON albums.artistId = artists.id");
  AddSearch(query, SearchOf(filter, kAlbumNames));
  query.order = std::move(order);
  query.offset = offset;
  query.limit = limit;
  std::vector<api::Album> albums;
  if (Status found = driver_->Find(albums, &query); !found) return std::unexpected(found.error());
  return albums;
}

Result<Album> Library::Album(const objectid::ObjectId& id) const {
  return ops::ById<api::Album>(*driver_, id);
}

Status Library::FindAlbum(api::Album& album) const {
  // An album matches on artist, normalized name and format together, so the same name in another
  // format is a different album.
  return ops::FindLive(*driver_, album,
                       {Where("artistId", FieldOpEq, album.artistid()),
                        Where("normalizedName", FieldOpEq, album.normalizedname()),
                        Where("format", FieldOpEq, album.format())});
}

Status Library::CreateAlbum(api::Album& album) const {
  return ops::CreateQueued(*this, album, ItemTypeAlbum);
}

Status Library::UpdateAlbum(api::Album& album) const {
  return ops::SaveQueued(*this, album, ItemTypeAlbum);
}

Status Library::UpsertAlbums(const std::vector<api::Album>& albums) const {
  return ops::UpsertQueued(*this, albums, ItemTypeAlbum);
}

Result<Album> Library::DeleteAlbum(const objectid::ObjectId& id) const {
  // Reads and track deletions go through the copy returned by NotUpSyncing; the only up-sync
  // queued here is the album's own delete.
  const Library internal = NotUpSyncing();
  auto album = internal.Album(id);
  if (!album) return std::unexpected(album.error());
  // Tracks that cannot be read would stay live under a deleted album: stop before marking.
  auto tracks = internal.AlbumTracks(id);
  if (!tracks) return std::unexpected(tracks.error());
  std::vector<objectid::ObjectId> ids;
  ids.reserve(tracks->size());
  for (const api::Track& track : *tracks) ids.push_back(track.id());
  if (Status deleted = internal.DeleteTracks(ids); !deleted)
    return std::unexpected(deleted.error());
  // Its tracks were all deleted just above, so the count is set to zero.
  album->set_trackscount(0);
  api::Item(*album).Delete();
  // Saved straight through the driver rather than UpdateAlbum, and a delete is queued instead of
  // an update. A failure to queue is only logged: the album stays deleted locally.
  if (Status saved = driver_->Save(*album); !saved) return std::unexpected(saved.error());
  LogQueueFailure(QueueUpSync(ItemTypeAlbum, UpSyncItemOpDelete, id), ItemTypeAlbum, id);
  return album;
}

Result<std::vector<Track>> Library::AlbumTracks(const objectid::ObjectId& album) const {
  driver::Query query;
  // Only live tracks are read, sorted by disc and then by track number.
  query.where = {Where("albumId", FieldOpEq, album),
                 Where("isDeleted", driver::FieldOpNotEq, true)};
  query.order = {"discNumber", "trackNumber"};
  std::vector<api::Track> tracks;
  if (Status found = driver_->Find(tracks, &query); !found) return std::unexpected(found.error());
  return tracks;
}

Status Library::RecountAlbumTracksCount(const objectid::ObjectId& album) const {
  return ops::Recount<api::Album, api::Track>(*driver_, album, "tracksCount", "albumId");
}

Status Library::ChangeAlbumsArtistId(const objectid::ObjectId& from,
                                     const objectid::ObjectId& to) const {
  driver::Query query;
  query.where = {Where("artistId", FieldOpEq, from)};
  // Rewrites artistId on every album of the old artist in one update, deleted albums included, and
  // queues nothing.
  return driver_->Updates(api::Album::default_instance(), &query, {{"artistId", to}});
}

Status Library::MoveAlbum(const objectid::ObjectId& album_id,
                          const objectid::ObjectId& artist_id) const {
  // Both records are read before any change, so a missing artist or album fails with nothing
  // written.
  auto artist = Artist(artist_id);
  if (!artist) return std::unexpected(artist.error());
  auto album = Album(album_id);
  if (!album) return std::unexpected(album.error());
  const objectid::ObjectId former = album->artistid();
  *album->mutable_artistid() = artist_id;
  if (Status updated = UpdateAlbum(*album); !updated) return updated;
  if (Status updated = UpdateArtist(*artist); !updated) return updated;
  // A failure to read or save the former artist is only logged; the move still counts as done.
  auto old_artist = Artist(former);
  Status updated =
      old_artist ? UpdateArtist(*old_artist) : Status(std::unexpected(old_artist.error()));
  if (!updated) {
    log::Warn("could not update old artist (" + objectid::Hex(former) +
              "): " + updated.error().message());
  }
  return {};
}

Status Library::MergeAlbums(const objectid::ObjectId& from, const objectid::ObjectId& to) const {
  ::api::v1::MergeRequest request;
  *request.mutable_from() = from;
  *request.mutable_to() = to;
  // Only a merge request keyed to the target album is queued; no local row changes here. A failure
  // is logged and also returned.
  Status queued = ops::QueueRequest(*this, ItemTypeAlbum, UpSyncItemOpMerge, &to, request);
  LogQueueFailure(queued, ItemTypeAlbum, to);
  return queued;
}

Status Library::WipeAlbum(const objectid::ObjectId& id) const {
  return ops::Wipe<api::Album>(*driver_, id);
}

}  // namespace pellar::library

// The artist operations of the library.

#include "db/library/library.h"
#include "db/library/record_ops.h"
#include "db/library/search.h"
#include "lib/log/log.h"
#include "services/api/v1/api.pb.h"

namespace pellar::library {

using api::Album;
using api::Artist;
using driver::FieldOpEq;
using driver::Where;

Result<int64_t> Library::ArtistsCount(std::vector<driver::QueryWhere> where,
                                      std::string_view filter) const {
  // Counts live artists matching the conditions and the search filter over kArtistNames.
  return ops::CountLive<api::Artist>(*driver_, std::move(where), SearchOf(filter, kArtistNames));
}

Result<std::vector<Artist>> Library::Artists(int64_t offset, int64_t limit,
                                             std::vector<std::string> order,
                                             std::vector<driver::QueryWhere> where,
                                             std::string_view filter) const {
  driver::Query query;
  // The artists list has no join, so the deletion flag needs no table prefix.
  query.where = ops::Live("isDeleted", std::move(where));
  AddSearch(query, SearchOf(filter, kArtistNames));
  query.order = std::move(order);
  query.offset = offset;
  query.limit = limit;
  std::vector<api::Artist> artists;
  if (Status found = driver_->Find(artists, &query); !found) return std::unexpected(found.error());
  return artists;
}

Result<Artist> Library::Artist(const objectid::ObjectId& id) const {
  return ops::ById<api::Artist>(*driver_, id);
}

Status Library::FindArtist(api::Artist& artist) const {
  // An artist matches on normalized name alone.
  return ops::FindLive(*driver_, artist,
                       {Where("normalizedName", FieldOpEq, artist.normalizedname())});
}

Status Library::CreateArtist(api::Artist& artist) const {
  return ops::CreateQueued(*this, artist, ItemTypeArtist);
}

Status Library::UpdateArtist(api::Artist& artist) const {
  return ops::SaveQueued(*this, artist, ItemTypeArtist);
}

Status Library::UpsertArtists(const std::vector<api::Artist>& artists) const {
  return ops::UpsertQueued(*this, artists, ItemTypeArtist);
}

Result<Artist> Library::DeleteArtist(const objectid::ObjectId& id) const {
  // Reads and album deletions go through the copy returned by NotUpSyncing, and each DeleteAlbum
  // also deletes that album's tracks. The first failure stops the loop, leaving albums deleted
  // before it and the artist itself still live.
  const Library internal = NotUpSyncing();
  auto artist = internal.Artist(id);
  if (!artist) return std::unexpected(artist.error());
  auto albums = internal.ArtistAlbums(id);
  if (!albums) return std::unexpected(albums.error());
  for (const api::Album& album : *albums) {
    if (auto deleted = internal.DeleteAlbum(album.id()); !deleted) {
      return std::unexpected(deleted.error());
    }
  }
  // The artist is marked and saved only after all its albums are deleted. A failure to queue its
  // delete is only logged.
  api::Item(*artist).Delete();
  if (Status saved = driver_->Save(*artist); !saved) return std::unexpected(saved.error());
  LogQueueFailure(QueueUpSync(ItemTypeArtist, UpSyncItemOpDelete, id), ItemTypeArtist, id);
  return artist;
}

Result<std::vector<Album>> Library::ArtistAlbums(const objectid::ObjectId& artist,
                                                 std::vector<driver::QueryWhere> where,
                                                 std::string_view filter) const {
  driver::Query query;
  // Lists the artist's live albums, adds the caller's conditions with AppendWhere, and sorts by
  // normalized name.
  query.where = ops::Live("isDeleted", {Where("artistId", FieldOpEq, artist)});
  query.AppendWhere(std::move(where));
  AddSearch(query, SearchOf(filter, kAlbumNames));
  query.order = {"normalizedName"};
  std::vector<api::Album> albums;
  if (Status found = driver_->Find(albums, &query); !found) return std::unexpected(found.error());
  return albums;
}

Status Library::RecountArtistAlbumsCount(const objectid::ObjectId& artist) const {
  return ops::Recount<api::Artist, api::Album>(*driver_, artist, "albumsCount", "artistId");
}

Status Library::MergeArtists(const objectid::ObjectId& from, const objectid::ObjectId& to) const {
  // The albums are moved locally first; if that fails, no merge is queued.
  if (Status changed = ChangeAlbumsArtistId(from, to); !changed) {
    log::Error("could not change albums' artist", {{"error", changed.error()}});
    return changed;
  }
  ::api::v1::MergeRequest request;
  *request.mutable_from() = from;
  *request.mutable_to() = to;
  // Unlike MergeAlbums, a failure to queue the merge is only logged, and the merge still returns
  // success.
  LogQueueFailure(ops::QueueRequest(*this, ItemTypeArtist, UpSyncItemOpMerge, &to, request),
                  ItemTypeArtist, to);
  return {};
}

Status Library::MoveAlbumsToArtist(api::Artist artist,
                                   const std::vector<objectid::ObjectId>& albums) const {
  ::api::v1::MoveAlbumsRequest request;
  for (const objectid::ObjectId& album : albums) *request.add_albumsids() = album;
  *request.mutable_dstartist() = std::move(artist);
  // Only one album move request is queued, with no item id and the whole destination artist record
  // in it; no local album changes here. A failure names every album id.
  if (Status queued = ops::QueueRequest(*this, ItemTypeAlbum, UpSyncItemOpMove, nullptr, request);
      !queued) {
    return Fail(
        queued.error().wrap("could not create UpSyncItem for albums " + ops::HexList(albums)));
  }
  return {};
}

Status Library::WipeArtist(const objectid::ObjectId& id) const {
  // Wipe is a separate operation from DeleteArtist, which marks the artist deleted and cascades to
  // its albums.
  return ops::Wipe<api::Artist>(*driver_, id);
}

}  // namespace pellar::library

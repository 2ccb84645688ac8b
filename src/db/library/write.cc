// The import of an uploaded file's metadata: its artist, album and tracks are found or
// created, in one transaction on an up-syncing copy.

#include "db/library/info.h"
#include "db/library/library.h"
#include "helpers/helpers.h"
#include "services/api/v1/library_item.h"

namespace pellar::library {

using driver::FieldOpEq;
using driver::Where;

namespace {

constexpr int kUpsertBatchSize = 500;

// Replaces `record` with the stored, non-deleted row matching the conditions. Only "not found"
// means the record is new; any other failure is returned.
template <class R>
Result<bool> FindStored(driver::Driver& driver, R& record, std::vector<driver::QueryWhere> where) {
  driver::Query query;
  query.where = std::move(where);
  query.where.push_back(Where("isDeleted", FieldOpEq, false));
  R stored;
  if (Status found = driver.FindOne(stored, &query); !found) {
    if (driver.IsNotFoundErr(found.error())) return false;
    return std::unexpected(found.error());
  }
  record = std::move(stored);
  return true;
}

// A new, non-deleted record added now.
template <class R>
void MakeNew(R& record) {
  api::Item<R>(record).SetNewID();
  api::Item<R>(record).Restore();
  record.set_dateadded(static_cast<uint64_t>(helpers::MillisecondsNow()));
}

template <class R>
Status CreateQueued(const Library& library, R& record, ItemType type) {
  if (Status created = library.Driver().Create(record); !created) return created;
  LogQueueFailure(library.QueueUpSync(type, UpSyncItemOpCreate, record.id()), type, record.id());
  return {};
}

Status UpsertTracksQueued(const Library& library, const std::vector<::api::v1::Track>& tracks) {
  if (Status stored = library.Driver().BatchUpsert(tracks, kUpsertBatchSize, {"localId"});
      !stored) {
    return stored;
  }
  for (const ::api::v1::Track& track : tracks) {
    const bool update = track.lastmodified() != 0 && track.lastmodified() != track.dateadded();
    LogQueueFailure(
        library.QueueUpSync(ItemTypeTrack, update ? UpSyncItemOpUpdate : UpSyncItemOpCreate,
                            track.id()),
        ItemTypeTrack, track.id());
  }
  return {};
}

}  // namespace

Status Library::Write(Info info) const {
  if (info.file_item_id.empty()) return Fail("qozcloud file item id is empty");
  return Clone(true).Transaction([&](Library& tx) -> Status {
    ::api::v1::Artist& artist = info.artist;
    api::Item(artist).Normalize();
    auto found = FindStored(tx.Driver(), artist,
                            {Where("normalizedName", FieldOpEq, artist.normalizedname())});
    if (!found) return Fail(found.error().wrap("could not upsert artist"));
    if (!*found) {
      MakeNew(artist);
      if (Status created = CreateQueued(tx, artist, ItemTypeArtist); !created) {
        return Fail(created.error().wrap("could not upsert artist"));
      }
    }

    ::api::v1::Album& album = info.album;
    *album.mutable_artistid() = artist.id();
    album.set_format(info.format);
    api::Item(album).Normalize();
    found = FindStored(tx.Driver(), album,
                       {Where("artistId", FieldOpEq, album.artistid()),
                        Where("normalizedName", FieldOpEq, album.normalizedname()),
                        Where("format", FieldOpEq, album.format())});
    if (!found) return Fail(found.error().wrap("could not upsert album"));
    if (!*found) {
      MakeNew(album);
      if (Status created = CreateQueued(tx, album, ItemTypeAlbum); !created) {
        return Fail(created.error().wrap("could not upsert album"));
      }
    }

    for (::api::v1::Track& track : info.tracks) {
      track.set_fileitemid(info.file_item_id);
      *track.mutable_albumid() = album.id();
      api::Item(track).Normalize();
      found = FindStored(tx.Driver(), track,
                         {Where("albumId", FieldOpEq, track.albumid()),
                          Where("normalizedName", FieldOpEq, track.normalizedname()),
                          Where("fileItemId", FieldOpEq, track.fileitemid()),
                          Where("startPosition", FieldOpEq, track.startposition())});
      if (!found) return Fail(found.error().wrap("could not upsert track"));
      if (!*found) {
        api::Item(track).SetNewID();
        track.set_dateadded(static_cast<uint64_t>(helpers::MillisecondsNow()));
      }
      api::Item(track).Restore();
    }
    return UpsertTracksQueued(tx, info.tracks);
  });
}

}  // namespace pellar::library

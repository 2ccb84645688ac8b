// The import of an uploaded file's metadata: its artist, album and tracks are found or
// created, in one transaction on an up-syncing copy.

#include <algorithm>

#include "db/library/info.h"
#include "db/library/library.h"
#include "lib/utils/clock.h"
#include "services/api/v1/library_item.h"

namespace pellar::library {

namespace {

// Replaces `record` with its stored, non-deleted match found by `find`. Only "not found" means
// the record is new; any other failure is returned.
template <class R>
Result<bool> FindStored(const Library& library, R& record, Status (Library::*find)(R&) const) {
  R stored = record;
  if (Status found = (library.*find)(stored); !found) {
    if (library.Driver().IsNotFoundErr(found.error())) return false;
    return std::unexpected(found.error());
  }
  record = std::move(stored);
  return true;
}

// A new, non-deleted record.
template <class R>
void MakeNew(R& record) {
  api::Item<R>(record).SetNewID();
  api::Item<R>(record).Restore();
}

}  // namespace

Status Library::Write(Info info) const {
  if (info.file_item_id.empty()) return Fail("qozcloud file item id is empty");
  return UpSyncing().Transaction([&](Library& tx) -> Status {
    if (Status ready = tx.ReadyRecords(info, nullptr); !ready) return ready;
    return tx.UpsertTracks(info.tracks);
  });
}

Status Library::ReadyRecords(Info& info, const std::vector<api::Track>* readied) const {
  api::Artist& artist = info.artist;
  api::Item(artist).Normalize();
  auto found = FindStored(*this, artist, &Library::FindArtist);
  if (!found) return Fail(found.error().wrap("could not upsert artist"));
  if (!*found) {
    MakeNew(artist);
    if (Status created = CreateArtist(artist); !created) {
      return Fail(created.error().wrap("could not upsert artist"));
    }
  }

  api::Album& album = info.album;
  *album.mutable_artistid() = artist.id();
  album.set_format(info.format);
  api::Item(album).Normalize();
  found = FindStored(*this, album, &Library::FindAlbum);
  if (!found) return Fail(found.error().wrap("could not upsert album"));
  if (!*found) {
    MakeNew(album);
    if (Status created = CreateAlbum(album); !created) {
      return Fail(created.error().wrap("could not upsert album"));
    }
  }

  for (api::Track& track : info.tracks) {
    track.set_fileitemid(info.file_item_id);
    *track.mutable_albumid() = album.id();
    api::Item(track).Normalize();
    found = FindStored(*this, track, &Library::FindTrack);
    if (!found) return Fail(found.error().wrap("could not upsert track"));
    if (!*found && readied) {
      // Readied by an earlier file of the batch and not stored yet: the same track, as
      // FindTrack would find it once stored.
      auto same = std::ranges::find_if(readied->rbegin(), readied->rend(), [&](const auto& r) {
        return objectid::Equal(r.albumid(), track.albumid()) &&
               r.normalizedname() == track.normalizedname() &&
               r.fileitemid() == track.fileitemid() && r.startposition() == track.startposition();
      });
      if (same != readied->rend()) {
        track = *same;
        *found = true;
      }
    }
    if (!*found) {
      api::Item(track).SetNewID();
      track.set_dateadded(static_cast<uint64_t>(utils::MillisecondsNow()));
    }
    api::Item(track).Restore();
  }
  return {};
}

}  // namespace pellar::library

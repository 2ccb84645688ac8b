// The playlists of the library and the recount of their items.

#include "db/library/library.h"
#include "db/library/record_ops.h"
#include "services/api/v1/library_item.h"

namespace pellar::library {

using driver::FieldOpEq;
using driver::Where;

namespace {

// Every playlist read below starts from this condition, so soft-deleted rows (DeletePlaylist keeps
// the row and marks it deleted) stay out of both the count and the pages.
driver::Query LivePlaylists() {
  driver::Query query;
  query.where = {Where("isDeleted", FieldOpEq, false)};
  return query;
}

}  // namespace

// Uses the same condition as Playlists, so a page's total matches the rows it can list.
Result<int64_t> Library::PlaylistsCount() const {
  const driver::Query query = LivePlaylists();
  return driver_->Count(api::Playlist::default_instance(), &query);
}

Result<std::vector<api::Playlist>> Library::Playlists(int64_t offset, int64_t limit,
                                                      const std::vector<std::string>& order) const {
  driver::Query query = LivePlaylists();
  query.offset = offset;
  query.limit = limit;
  query.order = order;
  std::vector<api::Playlist> playlists;
  if (Status found = driver_->Find(playlists, &query); !found)
    return std::unexpected(found.error());
  return playlists;
}

// Reads by identifier alone, with no deleted condition, so a soft-deleted playlist is returned
// too; the driver's error passes through unchanged.
Result<api::Playlist> Library::Playlist(const objectid::ObjectId& id) const {
  api::Playlist playlist;
  *playlist.mutable_id() = id;
  if (Status got = driver_->Get(playlist); !got) return std::unexpected(got.error());
  return playlist;
}

// Stores the playlist as given, without a new identifier, name normalisation or dateAdded. A
// failed queue row is only logged, so the create still succeeds.
Status Library::CreatePlaylist(api::Playlist& playlist) const {
  if (Status created = driver_->Create(playlist); !created) return created;
  LogQueueFailure(QueueUpSync(ItemTypePlaylist, UpSyncItemOpCreate, playlist.id()),
                  ItemTypePlaylist, playlist.id());
  return {};
}

Status Library::UpdatePlaylist(api::Playlist& playlist) const {
  return ops::SaveQueued(*this, playlist, ItemTypePlaylist);
}

Status Library::UpsertPlaylists(const std::vector<api::Playlist>& playlists) const {
  return ops::UpsertQueued(*this, playlists, ItemTypePlaylist);
}

// All steps run in one transaction, and the first failing step ends it with its error. The
// playlist row stays, marked deleted, and is returned as saved.
Result<api::Playlist> Library::DeletePlaylist(const objectid::ObjectId& id) const {
  api::Playlist playlist;
  Status status = Transaction([&](const Library& tx) -> Status {
    auto stored = tx.Playlist(id);
    if (!stored) return std::unexpected(stored.error());
    playlist = std::move(*stored);
    // The items go with the playlist; the cloud deletes them with it, so no item row.
    if (Status items = tx.NotUpSyncing().DeletePlaylistItems(id, {}); !items) return items;
    // Its items were just deleted, so the stored count must not keep claiming them.
    playlist.set_trackscount(0);
    api::Item(playlist).Delete();
    if (Status saved = tx.driver_->Save(playlist); !saved) return saved;
    LogQueueFailure(tx.QueueUpSync(ItemTypePlaylist, UpSyncItemOpDelete, id), ItemTypePlaylist, id);
    return {};
  });
  if (!status) return std::unexpected(status.error());
  return playlist;
}

// Writes only when the stored count differs. For example, a stored 3 against 5 counted items saves
// 5, while 5 against 5 saves nothing. The save queues no upsync row.
Status Library::RecountPlaylistItems(const objectid::ObjectId& id) const {
  auto playlist = Playlist(id);
  if (!playlist) return std::unexpected(playlist.error());
  auto count = PlaylistItemsCount(&id);
  if (!count) return std::unexpected(count.error());
  if (playlist->trackscount() == static_cast<uint64_t>(*count)) return {};
  playlist->set_trackscount(static_cast<uint32_t>(*count));
  return driver_->Save(*playlist);
}

}  // namespace pellar::library

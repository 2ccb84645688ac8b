// The items of playlists: reads, creation from tracks, cloud files or addresses, updates and
// soft deletion with the recounts of the playlists concerned.

#include <fmt/format.h>

#include <map>

#include "db/library/library.h"
#include "db/library/listing.h"
#include "db/library/record_ops.h"
#include "db/library/search.h"
#include "lib/log/log.h"
#include "lib/utils/clock.h"
#include "services/api/protojson/protojson.h"
#include "services/api/v1/api.pb.h"
#include "services/api/v1/library_item.h"

namespace pellar::library {

using driver::FieldOpEq;
using driver::FieldOpIn;
using driver::Where;

namespace {

// Live items are those not marked deleted. PlaylistItems uses this query both to count and to read
// a page, and DeletePlaylistItems uses it to find every item of a playlist when no ids are named.
driver::Query LiveItemsOf(const objectid::ObjectId& playlist_id) {
  driver::Query query;
  query.where = {Where("isDeleted", FieldOpEq, false), Where("playlistId", FieldOpEq, playlist_id)};
  return query;
}

// Copies the fields that a track and an item share (name, artists, album, audio properties,
// cloud file ...) into the item, which keeps its own identifier, address, place, playlist and
// artwork. The track is the live one named by relatedTrackId, else the one of the item's cloud
// file at its start position; the item takes the artwork of the track's album.
Status FillPlaylistItem(driver::Driver& driver, api::PlaylistItem& item) {
  // A relatedTrackId, when set, decides which track is used, even if fileItemId is also set.
  // Otherwise the track is the live one of the cloud file that starts at the item's startPosition.
  driver::Query query;
  query.where = {Where("isDeleted", FieldOpEq, false)};
  if (!item.relatedtrackid().empty()) {
    query.where.push_back(Where("id", FieldOpEq, item.relatedtrackid()));
  } else {
    query.where.push_back(Where("fileItemId", FieldOpEq, item.fileitemid()));
    query.where.push_back(Where("startPosition", FieldOpEq, item.startposition()));
  }
  api::Track track;
  // If no track matches, the error is returned and the item is left unchanged. StorePlaylistItems
  // logs it and skips that item.
  if (Status found = driver.FindOne(track, &query); !found) return found;
  // The track's JSON carries the track's own id, and reading it into the item writes that id over
  // the item's. So the item's id is kept here and put back after the read.
  const objectid::ObjectId id = item.id();
  auto json = protojson::Write(track);
  if (!json) return std::unexpected(json.error());
  if (Status read = protojson::Read(std::string_view(*json), item); !read) return read;
  *item.mutable_id() = id;

  // If the album cannot be read, the fill still succeeds. The error is only logged, and the item's
  // artworkHash is not set from the album.
  api::Album album;
  *album.mutable_id() = track.albumid();
  if (Status got = driver.Get(album); !got) {
    log::Error("could not get playlist's track's album", {{"error", got.error()}});
  } else {
    item.set_artworkhash(album.artworkhash());
  }
  return {};
}

}  // namespace

// The item is read by id alone; no isDeleted condition is added here.
Result<api::PlaylistItem> Library::PlaylistItem(const objectid::ObjectId& id) const {
  api::PlaylistItem item;
  *item.mutable_id() = id;
  if (Status got = driver_->Get(item); !got) return std::unexpected(got.error());
  return item;
}

Result<Library::ItemsPage> Library::PlaylistItems(const objectid::ObjectId& playlist_id,
                                                  int64_t offset, int64_t limit,
                                                  const std::vector<std::string>& order,
                                                  std::string_view filter) const {
  // The total is counted before the offset, limit, order and search are added. It is therefore
  // every live item of the playlist, whatever the filter or page.
  driver::Query query = LiveItemsOf(playlist_id);
  ItemsPage page;
  auto total = driver_->Count(api::PlaylistItem::default_instance(), &query);
  if (!total) return std::unexpected(total.error());
  page.total = *total;
  query.offset = offset;
  query.limit = limit;
  query.order = order;
  // The search narrows only the page that is read, never the total counted above.
  AddSearch(query, SearchOf(filter, kPlaylistItemNames));
  if (Status found = driver_->Find(page.items, &query); !found) {
    return std::unexpected(found.error());
  }
  return page;
}

// With a null playlist_id, only the isDeleted condition applies, so live items of all playlists
// are counted.
Result<int64_t> Library::PlaylistItemsCount(const objectid::ObjectId* playlist_id) const {
  driver::Query query;
  query.where = {Where("isDeleted", FieldOpEq, false)};
  if (playlist_id) query.where.push_back(Where("playlistId", FieldOpEq, *playlist_id));
  return driver_->Count(api::PlaylistItem::default_instance(), &query);
}

// With no items this returns success at once. A playlist that was named but has no id is then not
// created.
Status Library::CreatePlaylistItems(api::Playlist& playlist, std::vector<api::PlaylistItem>& items,
                                    uint32_t position) const {
  if (items.empty()) return {};
  // One transaction: a kill or a failed recount never leaves items without their order numbers
  // or the playlist's count behind.
  return Transaction(
      [&](const Library& tx) { return tx.StorePlaylistItems(playlist, items, position); });
}

// This runs inside CreatePlaylistItems' transaction. `this` is the transaction's Library, so every
// read and write below goes through it.
Status Library::StorePlaylistItems(api::Playlist& playlist, std::vector<api::PlaylistItem>& items,
                                   uint32_t position) const {
  // Items must belong to a playlist that exists or is made here.
  if (objectid::Hex(playlist.id()).empty()) {
    // An empty id hex means the playlist is made here, and for that a name is needed.
    if (playlist.name().empty()) {
      return Fail("a playlist id or name is required", ErrorCode::kInvalidArgument);
    }
    // A dateAdded that is already set is kept; lastModified is always set to now.
    api::Item(playlist).SetNewID();
    api::Item(playlist).Normalize();
    const auto now = static_cast<uint64_t>(utils::MillisecondsNow());
    if (playlist.dateadded() == 0) playlist.set_dateadded(now);
    playlist.set_lastmodified(now);
    if (Status created = CreatePlaylist(playlist); !created) {
      return std::unexpected(created.error().wrap("could not create playlist"));
    }
  } else if (auto found = Playlist(playlist.id()); !found) {
    return std::unexpected(found.error().wrap("could not find related playlist"));
  }

  const std::string playlist_hex = objectid::Hex(playlist.id());
  ::api::v1::PlaylistItemsCreateReqRes created;
  *created.mutable_playlist() = playlist;
  // These are the ids of the items actually created, in the order of `items`. Only these are
  // placed at `position` and sent to the cloud.
  std::vector<objectid::ObjectId> stored;
  for (api::PlaylistItem& item : items) {
    // An item with none of the three sources is skipped and left as given, with no id cleared or
    // set.
    if (item.itemurl().empty() && item.relatedtrackid().empty() && item.fileitemid().empty()) {
      log::Error(
          "at least one of the required parameters is empty (itemUrl, relatedTrackId, "
          "fileItemId)");
      continue;
    }
    // An item given only an itemUrl is not filled from any track.
    if (!item.relatedtrackid().empty() || !item.fileitemid().empty()) {
      if (Status filled = FillPlaylistItem(*driver_, item); !filled) {
        log::Error("could not fill playlist item", {{"error", filled.error()}});
        continue;
      }
    }
    *item.mutable_playlistid() = playlist.id();
    // Each new item starts without an offline mark and with a fresh id, whatever the caller or the
    // filled track put there.
    item.set_lastmodified(0);
    item.set_dateadded(static_cast<uint64_t>(utils::MillisecondsNow()));
    item.clear_localid();
    api::Item(item).SetNewID();
    if (Status inserted = driver_->Create(item); !inserted) {
      log::Error("could not create playlistItem", {{"error", inserted.error()}});
      item.clear_id();  // the answer shows it was not stored
      continue;
    }
    stored.push_back(item.id());
    *created.add_items() = item;
  }
  // The cloud learns of exactly the items stored.
  if (!stored.empty()) {
    // One create request carries the playlist and all stored items. If queueing fails, it is only
    // logged and the items stay stored.
    if (Status queued = QueueUpSync(ItemTypePlaylistItem, UpSyncItemOpCreate, created); !queued) {
      log::Error(fmt::format("could not create UpSyncItem for playlist {}", playlist_hex),
                 {{"error", queued.error()}});
    }
  }
  // For example, with live items a, b, c and new items x, y at position 1, the order becomes a, x,
  // y, b, c, numbered 0 to 4. A position past the end puts the new items last. A failure here is
  // only logged.
  if (Status placed = ReorderPlaylistItems(playlist.id(), stored, position); !placed) {
    log::Error(fmt::format("could not reorder playlist {} items", playlist_hex),
               {{"error", placed.error()}});
  }
  // Unlike a failed reorder, a failed recount is returned, which fails the whole transaction.
  if (Status counted = RecountPlaylistItems(playlist.id()); !counted) {
    log::Error(fmt::format("could not recount playlist {} items", playlist_hex),
               {{"error", counted.error()}});
    return counted;
  }
  return {};
}

Status Library::UpdatePlaylistItem(api::PlaylistItem& item) const {
  return ops::SaveQueued(*this, item, ItemTypePlaylistItem);
}

Status Library::UpsertPlaylistItems(const std::vector<api::PlaylistItem>& items) const {
  return ops::UpsertQueued(*this, items, ItemTypePlaylistItem, {"localId"});
}

// Every item with playlistId `from` is moved, including deleted ones. No recount, reorder or
// up-sync is done here.
Status Library::ChangePlaylistItemsPlaylistId(const objectid::ObjectId& from,
                                              const objectid::ObjectId& to) const {
  driver::Query query;
  query.where = {Where("playlistId", FieldOpEq, from)};
  return driver_->Updates(api::PlaylistItem::default_instance(), &query,
                          {{"playlistId", driver::Value(to)}});
}

// `ids` is taken by value so that, when it is empty, it can be filled with the playlist's live
// items.
Status Library::DeletePlaylistItems(const objectid::ObjectId& playlist_id,
                                    std::vector<objectid::ObjectId> ids) const {
  return Transaction([&](const Library& tx) -> Status {
    const bool all = ids.empty();
    driver::Query losing;
    if (all) {
      losing = LiveItemsOf(playlist_id);
    } else {
      // Only live items are read, but the items marked below and queued for deletion are the ids
      // as given. An id that is already deleted or unknown is therefore still marked and queued.
      losing.where = {Where("isDeleted", FieldOpEq, false), Where("id", FieldOpIn, HexIds(ids))};
    }
    std::vector<api::PlaylistItem> live;
    if (Status found = tx.driver_->Find(live, &losing); !found) return found;
    // An item of another playlist may be named too: each playlist that loses one is recounted.
    std::map<std::string, objectid::ObjectId> playlists;
    for (const api::PlaylistItem& item : live) {
      playlists.emplace(objectid::Hex(item.playlistid()), item.playlistid());
      if (all) ids.push_back(item.id());
    }
    if (!ids.empty()) {
      driver::Query named;
      named.where = {Where("id", FieldOpIn, HexIds(ids))};
      if (Status marked = tx.driver_->Updates(api::PlaylistItem::default_instance(), &named,
                                              {{"isDeleted", driver::Value(true)}});
          !marked) {
        return marked;
      }
    }
    // The given playlist is always recounted, and any error here is returned. It is then removed
    // from the map so the loop below does not recount it again.
    if (Status counted = tx.RecountPlaylistItems(playlist_id); !counted) return counted;
    playlists.erase(objectid::Hex(playlist_id));
    for (const auto& [hex, other] : playlists) {
      // An item whose playlist is gone has nothing to recount.
      Status counted = tx.RecountPlaylistItems(other);
      if (!counted && !tx.driver_->IsNotFoundErr(counted.error())) return counted;
    }
    // When no items are named and the playlist has no live items, nothing is queued.
    if (ids.empty()) return {};
    ::api::v1::ByIdsRequest request;
    // A single delete request carries every id. If queueing fails it is logged, and the items stay
    // marked deleted.
    for (std::string& hex : HexIds(ids)) request.add_ids(std::move(hex));
    if (Status queued = tx.QueueUpSync(ItemTypePlaylistItem, UpSyncItemOpDelete, request);
        !queued) {
      log::Error(fmt::format("could not create UpSyncItem for playlistItems {}",
                             fmt::join(request.ids(), ", ")),
                 {{"error", queued.error()}});
    }
    return {};
  });
}

}  // namespace pellar::library

// The order of a playlist's items (orderNum, 0 to n-1 over the live items) and moves of items
// between playlists. Each runs in one transaction, so a long playlist is renumbered in one
// commit and a failure leaves it as it was.

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "db/library/library.h"
#include "lib/log/log.h"
#include "services/api/v1/records.h"

namespace pellar::library {

using driver::FieldOpEq;
using driver::FieldOpIn;
using driver::Where;

namespace {

// The new sequence: the other items before place p, the moved ones (in their present order),
// then the remaining others.
std::vector<api::PlaylistItem*> Sequence(std::vector<api::PlaylistItem>& items,
                                         const std::vector<objectid::ObjectId>& ids,
                                         int64_t order_num) {
  // With no ids, the items keep the order they were read in (by orderNum), so renumbering only
  // closes gaps. For example, numbers 0, 2, 5 become 0, 1, 2.
  std::vector<api::PlaylistItem*> sequence;
  sequence.reserve(items.size());
  if (ids.empty()) {
    for (api::PlaylistItem& item : items) sequence.push_back(&item);
    return sequence;
  }
  // Ids are compared as hex. An id that matches no item of the playlist is ignored.
  const std::vector<std::string> hex = HexIds(ids);
  const std::unordered_set<std::string> chosen(hex.begin(), hex.end());
  std::vector<api::PlaylistItem*> moved;
  for (api::PlaylistItem& item : items) {
    (chosen.contains(objectid::Hex(item.id())) ? moved : sequence).push_back(&item);
  }
  // For example, with items a, b, c, d read in that order, ids {d, b} and order_num 1: the others
  // are a, c and the moved are b, d, so the result is a, b, d, c. An order_num below 0 or past the
  // others' count is clamped to the start or the end.
  const auto place = static_cast<std::ptrdiff_t>(
      std::clamp<int64_t>(order_num, 0, static_cast<int64_t>(sequence.size())));
  sequence.insert(sequence.begin() + place, moved.begin(), moved.end());
  return sequence;
}

}  // namespace

Status Library::ReorderPlaylistItems(const objectid::ObjectId& playlist_id,
                                     const std::vector<objectid::ObjectId>& ids,
                                     int64_t order_num) const {
  return Transaction([&](const Library& tx) -> Status {
    driver::Query query;
    // Only id and orderNum are read, since the items serve only to compute and write new numbers.
    query.AddSelect("id").AddSelect("orderNum");
    query.where = {Where("isDeleted", FieldOpEq, false),
                   Where("playlistId", FieldOpEq, playlist_id)};
    // Reading by orderNum makes this the order that Sequence keeps for both the others and the
    // moved items.
    query.order = {"orderNum"};
    std::vector<api::PlaylistItem> items;
    if (Status found = tx.driver_->Find(items, &query); !found) return found;

    std::vector<const api::PlaylistItem*> renumbered;
    const std::vector<api::PlaylistItem*> sequence = Sequence(items, ids, order_num);
    for (size_t k = 0; k < sequence.size(); ++k) {
      api::PlaylistItem& item = *sequence[k];
      // An item that already has its number is neither written nor queued.
      if (item.ordernum() == k) continue;
      // Only the number changes: concurrent edits of the item's other columns are kept.
      if (Status saved = tx.driver_->Updates(item, nullptr, {{"orderNum", driver::Value(k)}});
          !saved) {
        return saved;
      }
      item.set_ordernum(static_cast<uint32_t>(k));
      renumbered.push_back(&item);
    }
    // Updates are queued only after every number is written, one for each renumbered item. A
    // queueing failure is logged and does not fail the reorder.
    for (const api::PlaylistItem* item : renumbered) {
      LogQueueFailure(tx.QueueUpSync(ItemTypePlaylistItem, UpSyncItemOpUpdate, item->id()),
                      ItemTypePlaylistItem, item->id());
    }
    return {};
  });
}

Status Library::MovePlaylistItems(const objectid::ObjectId& from, const objectid::ObjectId& to,
                                  int64_t position,
                                  const std::vector<objectid::ObjectId>& ids) const {
  return Transaction([&](const Library& tx) -> Status {
    driver::Query query;
    // Deleted items of `from` are moved too, since no isDeleted condition is added.
    query.where = {Where("playlistId", FieldOpEq, from)};
    if (!ids.empty()) query.where.push_back(Where("id", FieldOpIn, HexIds(ids)));
    if (Status moved = tx.driver_->Updates(api::PlaylistItem::default_instance(), &query,
                                           {{"playlistId", driver::Value(to)}});
        !moved) {
      return moved;
    }
    // A Library that does not need up-sync only changes playlistId here. It does no recount, no
    // reorder and no queueing.
    if (!tx.up_sync_needed_) return {};

    // The move stands; what follows is logged.
    for (const objectid::ObjectId* playlist : {&from, &to}) {
      if (Status counted = tx.RecountPlaylistItems(*playlist); !counted) {
        log::Error(fmt::format("could not recount playlist items {}", objectid::Hex(*playlist)),
                   {{"error", counted.error()}});
      }
    }
    const std::vector<objectid::ObjectId> none;
    // In `to`, the named ids are placed at `position`; `from` is only renumbered to close its
    // gaps. With no ids, nothing is placed, and `to` is renumbered in its items' present orderNum
    // order.
    for (const auto& [playlist, chosen, place] :
         {std::tuple{&to, &ids, position}, std::tuple{&from, &none, int64_t{0}}}) {
      if (Status placed = tx.ReorderPlaylistItems(*playlist, *chosen, place); !placed) {
        log::Error(fmt::format("could not reorder playlist items {}", objectid::Hex(*playlist)),
                   {{"error", placed.error()}});
      }
    }
    // Only the named ids are queued as updates. When all items were moved (ids empty), just the
    // two playlists are queued.
    for (const objectid::ObjectId& id : ids) {
      LogQueueFailure(tx.QueueUpSync(ItemTypePlaylistItem, UpSyncItemOpUpdate, id),
                      ItemTypePlaylistItem, id);
    }
    for (const objectid::ObjectId* playlist : {&from, &to}) {
      LogQueueFailure(tx.QueueUpSync(ItemTypePlaylist, UpSyncItemOpUpdate, *playlist),
                      ItemTypePlaylist, *playlist);
    }
    return {};
  });
}

}  // namespace pellar::library

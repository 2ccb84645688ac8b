// Bringing the offline marks ("localId") of tracks and playlist items in line with the
// offline cache, whose items are named "<file item id>_<record id>".

#include <fmt/format.h>

#include "db/library/library.h"
#include "lib/log/log.h"
#include "ptypes/hex.h"
#include "services/api/v1/json.h"
#include "services/api/v1/records.h"

namespace pellar::library {

using driver::FieldOpEq;
using driver::FieldOpIn;
using driver::FieldOpNotEq;
using driver::Where;

namespace {

constexpr const char* kMarked = "true";

// The record identifiers of the offline items whose files are present; items whose files are
// gone are forgotten.
std::vector<std::string> CachedRecordIds(cache::ItemCache& offline_cache) {
  std::vector<std::string> ids;
  for (const cache::ItemPtr& item : offline_cache.GetItemsByPrefix("", 0)) {
    const std::string& name = item->ID();
    if (!item->IsFileExists()) {
      (void)offline_cache.DeleteItem(name);
      continue;
    }
    const size_t underscore = name.find('_');
    if (underscore == std::string::npos) continue;
    auto id = ptypes::ObjectIDFromHex(std::string_view(name).substr(underscore + 1));
    if (id) ids.push_back(objectid::Hex(*id));
  }
  return ids;
}

// Moves the marks of one table to the cached records, in one transaction; returns the
// identifiers that were marked before, and the cached ones in `cached`. The cache is read
// inside the transaction, which holds the write lock from its start: a download that ends
// stores its file before it marks its record, so its mark either waits for this transaction
// or was set before it, with the file there to be read.
template <class R>
std::vector<std::string> MarkByModel(driver::Driver& driver, cache::ItemCache& offline_cache,
                                     std::vector<std::string>& cached) {
  std::vector<std::string> was_marked;
  Status status = driver.Transaction([&](driver::Driver& tx) -> Status {
    was_marked.clear();
    cached = CachedRecordIds(offline_cache);
    driver::Query marked;
    marked.where = {Where("localId", FieldOpEq, kMarked)};
    std::vector<R> rows;
    if (Status found = tx.Find(rows, &marked); !found) return found;
    for (const R& row : rows) was_marked.push_back(objectid::Hex(row.id()));
    if (Status cleared = tx.Updates(R::default_instance(), &marked, {{"localId", ""}}); !cleared) {
      return cleared;
    }
    driver::Query now_cached;
    now_cached.where = {Where("id", FieldOpIn, cached)};
    return tx.Updates(R::default_instance(), &now_cached, {{"localId", kMarked}});
  });
  if (!status) {
    log::Debug(fmt::format("could not mark downloaded {}", R::descriptor()->name()),
               {{"error", status.error()}});
  }
  return was_marked;
}

template <class R>
void PushChanged(driver::Driver& driver, interfaces::Pusher& pusher, ItemType type,
                 const std::vector<std::string>& ids) {
  driver::Query query;
  query.where = {Where("id", FieldOpIn, ids)};
  std::vector<R> rows;
  if (Status found = driver.Find(rows, &query); !found) {
    log::Debug("could not find marked records", {{"error", found.error()}});
    return;
  }
  for (R& row : rows) {
    auto document = api::MarshalJSON(row);
    if (!document) continue;
    pusher.Push("library", "updateLibraryItem",
                {{"Type", static_cast<int>(type)},
                 {"Document", nlohmann::json::parse(*document)},
                 {"OldId", nullptr}});
  }
}

template <class R>
void MendMarks(driver::Driver& driver) {
  driver::Query foreign;
  foreign.where = {Where("localId", FieldOpNotEq, kMarked), Where("localId", FieldOpNotEq, "")};
  if (Status mended = driver.Updates(R::default_instance(), &foreign, {{"localId", ""}}); !mended)
    log::Error(fmt::format("could not mend the offline marks of {}", R::descriptor()->name()),
               {{"error", mended.error()}});
}

}  // namespace

void MendOfflineMarks(driver::Driver& driver) {
  MendMarks<api::Track>(driver);
  MendMarks<api::PlaylistItem>(driver);
}

void Library::MarkDownloaded(cache::ItemCache* offline_cache, interfaces::Pusher& pusher) const {
  if (!offline_cache) {
    log::Debug("PersistentCacheInstance is nil");
    return;
  }
  log::Debug(fmt::format("cache path: {}", offline_cache->GetPath().string()));
  std::vector<std::string> ids, cached_items;
  const std::vector<std::string> tracks = MarkByModel<api::Track>(*driver_, *offline_cache, ids);
  const std::vector<std::string> items =
      MarkByModel<api::PlaylistItem>(*driver_, *offline_cache, cached_items);
  ids.insert(ids.end(), cached_items.begin(), cached_items.end());
  ids.insert(ids.end(), tracks.begin(), tracks.end());
  ids.insert(ids.end(), items.begin(), items.end());
  PushChanged<api::Track>(*driver_, pusher, ItemTypeTrack, ids);
  PushChanged<api::PlaylistItem>(*driver_, pusher, ItemTypePlaylistItem, ids);
}

}  // namespace pellar::library

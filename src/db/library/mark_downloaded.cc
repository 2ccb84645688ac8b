// Bringing the offline marks ("localId") of tracks and playlist items in line with the
// offline cache, whose items are named "<file item id>_<record id>".

#include <fmt/format.h>

#include <optional>
#include <set>
#include <utility>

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

// The record identifier an offline item is named after; none for another name.
std::optional<std::string> RecordIdOf(const std::string& name) {
  const size_t underscore = name.find('_');
  if (underscore == std::string::npos) return std::nullopt;
  auto id = ptypes::ObjectIDFromHex(std::string_view(name).substr(underscore + 1));
  if (!id) return std::nullopt;
  return objectid::Hex(*id);
}

// The rows whose `column` holds one of `values`.
template <class R>
Result<std::vector<R>> RowsWhere(driver::Driver& driver, const char* column,
                                 const std::vector<std::string>& values) {
  driver::Query query;
  query.where = {Where(column, FieldOpIn, values)};
  std::vector<R> rows;
  if (Status found = driver.Find(rows, &query); !found) return std::unexpected(found.error());
  return rows;
}

// The record identifiers of the offline items whose files are whole, and in `files` their
// cloud files; items whose files are gone are forgotten. Whole is told by the length and the
// stored ranges, never by reading the file: a copy's digest is checked once, when its
// download ends, and a sign-in with thousands of copies must not read them all.
std::vector<std::string> CachedRecordIds(cache::ItemCache& offline_cache,
                                         std::vector<std::string>& files) {
  std::vector<std::string> ids;
  files.clear();
  for (const cache::ItemPtr& item : offline_cache.GetItemsByPrefix("", 0)) {
    const std::string& name = item->ID();
    if (!item->IsFileExists()) {
      (void)offline_cache.DeleteItem(name);
      continue;
    }
    if (!item->IsWhole()) continue;
    if (auto id = RecordIdOf(name)) {
      ids.push_back(*id);
      files.push_back(name.substr(0, name.find('_')));
    }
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
                                     std::vector<std::string>& cached,
                                     std::vector<std::string>& files) {
  std::vector<std::string> was_marked;
  Status status = driver.Transaction([&](driver::Driver& tx) -> Status {
    was_marked.clear();
    cached = CachedRecordIds(offline_cache, files);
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
    if (Status set = tx.Updates(R::default_instance(), &now_cached, {{"localId", kMarked}}); !set)
      return set;
    // The records that share a stored file (the tracks of one CUE sheet) share its copy.
    driver::Query sharing;
    sharing.where = {Where("fileItemId", FieldOpIn, files)};
    return tx.Updates(R::default_instance(), &sharing, {{"localId", kMarked}});
  });
  if (!status) {
    log::Debug(fmt::format("could not mark downloaded {}", R::descriptor()->name()),
               {{"error", status.error()}});
  }
  return was_marked;
}

// Gives the records marked for sharing a stored file (MarkByModel) a record of its copy in the
// offline cache, so that the copy stays while any of them keeps it.
template <class R>
void ShareCopies(driver::Driver& driver, cache::ItemCache& offline_cache,
                 const std::vector<std::string>& cached, const std::vector<std::string>& files) {
  auto rows = RowsWhere<R>(driver, "fileItemId", files);
  if (!rows) {
    log::Debug("could not find the records that share offline copies", {{"error", rows.error()}});
    return;
  }
  const std::set<std::string> own(cached.begin(), cached.end());
  for (const R& row : *rows) {
    const std::string id = objectid::Hex(row.id());
    if (own.contains(id)) continue;
    auto copy = offline_cache.FirstFullyCachedItemByPrefix(row.fileitemid() + "_");
    if (!copy) continue;
    if (Status shared = offline_cache.ShareItem(row.fileitemid() + "_" + id, (*copy)->ID());
        !shared)
      log::Debug("could not share an offline copy", {{"error", shared.error()}});
  }
}

template <class R>
void PushChanged(driver::Driver& driver, interfaces::Pusher& pusher, ItemType type,
                 const std::vector<std::string>& ids, const std::vector<std::string>& files) {
  auto rows = RowsWhere<R>(driver, "id", ids);
  auto sharing = rows ? RowsWhere<R>(driver, "fileItemId", files) : rows;
  if (!sharing) {
    log::Debug("could not find marked records", {{"error", sharing.error()}});
    return;
  }
  std::set<std::string> pushed;
  for (const R& row : *rows) pushed.insert(objectid::Hex(row.id()));
  for (R& row : *sharing)
    if (pushed.insert(objectid::Hex(row.id())).second) rows->push_back(std::move(row));
  for (R& row : *rows) {
    auto document = api::MarshalDocument(row);
    if (!document) continue;
    pusher.Push("library", "updateLibraryItem",
                {{"Type", static_cast<int>(type)}, {"Document", *document}, {"OldId", nullptr}});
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
  std::vector<std::string> ids, cached_items, files, item_files;
  const std::vector<std::string> tracks =
      MarkByModel<api::Track>(*driver_, *offline_cache, ids, files);
  const std::vector<std::string> items =
      MarkByModel<api::PlaylistItem>(*driver_, *offline_cache, cached_items, item_files);
  ShareCopies<api::Track>(*driver_, *offline_cache, ids, files);
  ShareCopies<api::PlaylistItem>(*driver_, *offline_cache, cached_items, item_files);
  ids.insert(ids.end(), cached_items.begin(), cached_items.end());
  ids.insert(ids.end(), tracks.begin(), tracks.end());
  ids.insert(ids.end(), items.begin(), items.end());
  PushChanged<api::Track>(*driver_, pusher, ItemTypeTrack, ids, files);
  PushChanged<api::PlaylistItem>(*driver_, pusher, ItemTypePlaylistItem, ids, files);
}

}  // namespace pellar::library

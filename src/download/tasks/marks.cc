/*
 * Sets and clears the offline mark ("localId") on track and playlist-item rows, and pushes each
 * changed row to the interface as an "updateLibraryItem" document. MarkSharing finds the rows of
 * the downloaded record's kind that share its fileItemId. It marks them all in one driver update
 * and points each one's cache entry at the downloaded copy. UnmarkRemoved clears the removed
 * record's own mark. It then clears the marks of both kinds sharing the file, but only when no
 * whole cached copy of that file remains.
 */
#include "download/tasks/marks.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/log/log.h"
#include "services/api/v1/json.h"

namespace pellar::tasks {
namespace {

using driver::FieldOpEq;
using driver::Where;

constexpr const char* kMarked = "true";

template <class R>
constexpr library::ItemType TypeOf() {
  // Any R other than api::Track maps to the playlist-item type, which the push sends as an int in
  // "Type".
  return std::is_same_v<R, api::Track> ? library::ItemTypeTrack : library::ItemTypePlaylistItem;
}

template <class R>
void PushRecord(const Services& services, R& row) {
  auto document = api::MarshalDocument(row);
  // A row that cannot be marshalled is only logged and not pushed, though its database mark is
  // already written.
  if (!document) {
    log::Error("could not write library item", {{"error", document.error()}});
    return;
  }
  services.pusher->Push(
      "library", "updateLibraryItem",
      {{"Type", static_cast<int>(TypeOf<R>())}, {"Document", *document}, {"OldId", nullptr}});
}

template <class R>
void MarkSharing(const Services& services, const Record& downloaded, const char* what) {
  driver::Driver& driver = services.library->Driver();
  driver::Query sharing;
  sharing.where = {Where("fileItemId", FieldOpEq, downloaded.FileItemId())};
  std::vector<R> rows;
  // A failed look-up pushes the error but does not return: the update below still runs, and the
  // loop has no rows to share or push.
  if (Status found = driver.Find(rows, &sharing); !found) {
    log::Error(std::string("can't find ") + what + " by file item id: " + downloaded.FileItemId(),
               {{"error", found.error()}});
    PushId(services, "fileDownloadError", downloaded);
  }
  // One update marks every sharing row at once, the downloaded record included, so the loop below
  // only shares cache entries and pushes.
  if (Status updated = driver.Updates(R::default_instance(), &sharing, {{"localId", kMarked}});
      !updated) {
    log::Error(std::string("can't update ") + what + " localId: " + downloaded.FileItemId(),
               {{"error", updated.error()}});
  }
  // Without an offline cache, each row's share fails and is logged, yet the row is still marked
  // and pushed.
  cache::ItemCache* offline = services.offline ? services.offline() : nullptr;
  for (R& row : rows) {
    // Each record names the one copy: it stays while any of them keeps it.
    Record sharing_record{.kind = downloaded.kind};
    if constexpr (std::is_same_v<R, api::Track>)
      sharing_record.track = row;
    else
      sharing_record.item = row;
    if (Status shared = offline
                            ? offline->ShareItem(sharing_record.CacheKey(), downloaded.CacheKey())
                            : Fail("persistent cache not ready");
        !shared)
      log::Error("could not share an offline copy", {{"error", shared.error()}});
    // The in-memory row is given the value the update wrote, so the pushed document shows the
    // mark.
    row.set_localid(kMarked);
    PushRecord(services, row);
  }
}

// Clears the marks of the rows that `query` selects (the marked ones only, with
// `marked_only`); pushes each.
template <class R>
void Unmark(const Services& services, driver::Query query, bool marked_only) {
  driver::Driver& driver = services.library->Driver();
  // With marked_only, rows whose mark is already clear are not found, so they are not updated or
  // pushed again.
  if (marked_only) query.where.push_back(Where("localId", FieldOpEq, kMarked));
  std::vector<R> rows;
  if (Status found = driver.Find(rows, &query); !found) {
    log::Error("could not find library items available offline", {{"error", found.error()}});
    return;
  }
  // No matching rows means nothing to write or push.
  if (rows.empty()) return;
  if (Status updated = driver.Updates(R::default_instance(), &query, {{"localId", ""}}); !updated) {
    log::Error("could not mark library item as available offline", {{"error", updated.error()}});
    return;
  }
  for (R& row : rows) {
    row.set_localid("");
    PushRecord(services, row);
  }
}

}  // namespace

void PushId(const Services& services, std::string_view name, const Record& record) {
  services.pusher->Push("library", name, record.Id());
}

void MarkSharing(const Services& services, const Record& downloaded) {
  if (downloaded.kind == Kind::kTrack) {
    MarkSharing<api::Track>(services, downloaded, "tracks");
  } else {
    MarkSharing<api::PlaylistItem>(services, downloaded, "playlist items");
  }
}

void UnmarkRemoved(const Services& services, const Record& removed, cache::ItemCache* offline) {
  driver::Query own;
  own.where = {Where("id", FieldOpEq, removed.Id())};
  if (removed.kind == Kind::kTrack) {
    Unmark<api::Track>(services, own, false);
  } else {
    Unmark<api::PlaylistItem>(services, own, false);
  }
  const std::string& file = removed.FileItemId();
  // A record with no cloud file has no sharers; only its own mark is cleared.
  if (file.empty()) return;
  // The player plays any complete copy of the file for every record that shares it.
  if (offline && offline->FirstFullyCachedItemByPrefix(file + "_")) return;
  driver::Query sharing;
  sharing.where = {Where("fileItemId", FieldOpEq, file)};
  // Both kinds are cleared because tracks and playlist items can share one file, while MarkSharing
  // marks only the downloaded kind.
  Unmark<api::Track>(services, sharing, true);
  Unmark<api::PlaylistItem>(services, sharing, true);
}

}  // namespace pellar::tasks

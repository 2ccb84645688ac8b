/*
 * Saves a user's pending up-sync rows, with the records that they name, to a JSON file, and later
 * queues them again. Keep appends to the file when it already belongs to the same user and starts
 * it afresh otherwise, storing each create or update row's current record with it. Restore, for
 * that same user, writes the stored records back and adds every row again as pending in one
 * library transaction, and empties the file only after that succeeds. Read lets a missing file, or
 * one whose content is not an object, count as an empty object.
 */
#include "db/unsent_changes.h"

#include <optional>

#include "services/api/v1/json.h"
#include "services/api/v1/records.h"
#include "storage/object_file_storage.h"

namespace pellar::db {

namespace {

using library::ItemType;
using library::UpSyncItem;

// The file's record: {"user": <identifier>, "changes": [{"row": <row JSON>, "record": <record
// JSON, or null>}]}.
constexpr const char* kUser = "user";
constexpr const char* kChanges = "changes";
constexpr const char* kRow = "row";
constexpr const char* kRecord = "record";

// Calls `fn` with a record of the kind `type` names; false for another kind.
template <class Fn>
bool WithRecordOf(ItemType type, Fn&& fn) {
  switch (type) {
    case library::ItemTypeArtist:
      // fn receives a default-constructed record. The comma operator drops its result and yields
      // true.
      return fn(api::Artist()), true;
    case library::ItemTypeAlbum:
      return fn(api::Album()), true;
    case library::ItemTypeTrack:
      return fn(api::Track()), true;
    case library::ItemTypePlaylist:
      return fn(api::Playlist()), true;
    case library::ItemTypePlaylistItem:
      return fn(api::PlaylistItem()), true;
    default:
      return false;
  }
}

// The record that a create or update row names, as JSON; null for the rows that carry their
// records in their data, and when the record is gone.
nlohmann::json RecordOf(driver::Driver& driver, const UpSyncItem& row) {
  // Stays null for other operations, for rows with no related_id, for unknown kinds, and when Get
  // or marshalling fails.
  nlohmann::json text;
  if (!row.has_related_id() ||
      (row.op() != library::UpSyncItemOpCreate && row.op() != library::UpSyncItemOpUpdate))
    return text;
  WithRecordOf(row.type(), [&](auto record) {
    *record.mutable_id() = row.related_id();
    if (!driver.Get(record)) return;
    if (auto json = api::MarshalJSON(record)) text = *json;
  });
  return text;
}

// Stores the record over the one with its identifier; tracks and playlist items keep their
// offline marks.
Status StoreRecord(driver::Driver& tx, ItemType type, const std::string& text) {
  // Starts as an error, because WithRecordOf never calls the lambda for an unknown kind.
  Status stored = Fail("unknown kind of record " + std::to_string(type));
  WithRecordOf(type, [&](auto record) {
    if (Status read = api::UnmarshalJSON(text, record); !read) {
      stored = Fail(read.error().wrap("could not read a kept record"));
      return;
    }
    const bool marked = type == library::ItemTypeTrack || type == library::ItemTypePlaylistItem;
    stored = tx.Upsert(
        record, marked ? driver::Driver::ColumnNames{"localId"} : driver::Driver::ColumnNames{});
  });
  return stored;
}

Result<nlohmann::json> Read(storage::ObjectFileStorage& file) {
  auto kept = file.Read();
  if (!kept) {
    // A missing file reads as an empty object, so Keep starts a new record.
    if (kept.error().is(ErrorCode::kNotFound)) return nlohmann::json::object();
    return Fail(kept.error().wrap("could not read the unsent changes"));
  }
  // Any other top-level JSON also counts as empty.
  if (!kept->is_object()) return nlohmann::json::object();
  return kept;
}

}  // namespace

Result<int> UnsentChanges::Keep(const library::Library& library, const std::string& user) const {
  std::vector<UpSyncItem> rows;
  driver::Query pending;
  pending.where = {driver::Where("done", driver::FieldOpNotEq, true)};
  pending.order = {"timestamp"};
  if (Status found = library.Driver().Find(rows, &pending); !found)
    return Fail(found.error().wrap("could not read the up-sync queue"));
  // Returns how many rows were appended. It is 0, with the file untouched, when nothing is
  // pending.
  if (rows.empty()) return 0;
  storage::ObjectFileStorage file(file_);
  auto kept = Read(file);
  if (!kept) return Fail(kept.error());
  // A file for another user, or one without a changes array, is replaced rather than merged. For
  // example, a file kept for user A and then a call for B leaves only B's rows.
  if (kept->value(kUser, "") != user || !(*kept)[kChanges].is_array())
    *kept = {{kUser, user}, {kChanges, nlohmann::json::array()}};
  for (UpSyncItem& row : rows) {
    auto text = api::MarshalJSON(row);
    if (!text) return Fail(text.error().wrap("could not write an up-sync row"));
    (*kept)[kChanges].push_back({{kRow, *text}, {kRecord, RecordOf(library.Driver(), row)}});
  }
  if (Status written = file.Write(*kept); !written)
    return Fail(written.error().wrap("could not write the unsent changes"));
  return static_cast<int>(rows.size());
}

Result<int> UnsentChanges::Restore(const library::Library& library, const std::string& user) const {
  // Returns how many changes were queued again. It is 0, with the file left alone, when there is
  // no file, when the file is another user's, or when it holds no changes.
  if (!std::filesystem::exists(file_)) return 0;
  storage::ObjectFileStorage file(file_);
  auto kept = Read(file);
  if (!kept) return Fail(kept.error());
  const nlohmann::json changes = kept->value(kChanges, nlohmann::json::array());
  if (kept->value(kUser, "") != user || !changes.is_array() || changes.empty()) return 0;
  // Any unreadable change, or any failed store or queue, ends the transaction, and the file is
  // kept.
  Status restored = library.Transaction([&](library::Library& tx) -> Status {
    for (const nlohmann::json& change : changes) {
      UpSyncItem row;
      if (!change.is_object() || !change[kRow].is_string() ||
          !api::UnmarshalJSON(change[kRow].get<std::string>(), row))
        return Fail("a kept change does not read as an up-sync row");
      // Only string records are written back, so the null ones from RecordOf are skipped.
      if (change[kRecord].is_string())
        if (Status stored = StoreRecord(tx.Driver(), row.type(), change[kRecord]); !stored)
          return stored;
      // Every row goes back into the queue as pending, whatever the file said.
      row.set_done(false);
      if (Status queued = tx.AddUpSyncItem(row); !queued) return queued;
    }
    return {};
  });
  if (!restored) return Fail(restored.error().wrap("could not queue the unsent changes again"));
  // The file is emptied only after the transaction succeeded, so after a failure the changes can
  // still be restored.
  if (Status forgot = file.Write(nlohmann::json::object()); !forgot)
    return Fail(forgot.error().wrap("could not forget the unsent changes"));
  return static_cast<int>(changes.size());
}

}  // namespace pellar::db

#pragma once
// The steps that the artist, album and track operations share: live counts and look-ups,
// reads by identifier, saves and upserts with their queued rows.

#include <string>
#include <vector>

#include "db/driver/driver.h"
#include "db/library/library.h"
#include "db/library/search.h"
#include "services/api/v1/library_item.h"

namespace pellar::library::ops {

// Rows per statement of the batch upserts.
inline constexpr int kUpsertBatchSize = 500;

// "isDeleted" = 0, then the given conditions.
inline std::vector<driver::QueryWhere> Live(std::string_view deleted_column,
                                            std::vector<driver::QueryWhere> where) {
  where.insert(where.begin(), driver::Where(std::string(deleted_column), driver::FieldOpEq, false));
  return where;
}

template <class R>
Result<int64_t> CountLive(driver::Driver& driver, std::vector<driver::QueryWhere> where,
                          const NameSearch& search = {}) {
  driver::Query query;
  query.where = Live("isDeleted", std::move(where));
  AddSearch(query, search);
  return driver.Count(R::default_instance(), &query);
}

// The row with that identifier, deleted or not; the driver's not-found error when none.
template <class R>
Result<R> ById(driver::Driver& driver, const objectid::ObjectId& id) {
  R record;
  *record.mutable_id() = id;
  if (Status got = driver.Get(record); !got) return std::unexpected(got.error());
  return record;
}

// Fills `record` with the first live row matching the conditions.
template <class R>
Status FindLive(driver::Driver& driver, R& record, std::vector<driver::QueryWhere> where) {
  driver::Query query;
  query.where = Live("isDeleted", std::move(where));
  return driver.FindOne(record, &query);
}

// Normalises the name, saves every column of the row, then queues the update row.
template <class R>
Status SaveQueued(const Library& library, R& record, ItemType type) {
  api::Item(record).Normalize();
  if (Status saved = library.Driver().Save(record); !saved) return saved;
  LogQueueFailure(library.QueueUpSync(type, UpSyncItemOpUpdate, record.id()), type, record.id());
  return {};
}

// A new identifier when it has none, the normalised name and dateAdded now; inserted, then
// the create row queued.
template <class R>
Status CreateQueued(const Library& library, R& record, ItemType type) {
  api::Item item(record);
  if (objectid::Hex(record.id()).empty()) item.SetNewID();
  item.Normalize();
  record.set_dateadded(static_cast<uint64_t>(utils::MillisecondsNow()));
  if (Status created = library.Driver().Create(record); !created) return created;
  LogQueueFailure(library.QueueUpSync(type, UpSyncItemOpCreate, record.id()), type, record.id());
  return {};
}

// Stores the records in batches (the omitted columns untouched), then queues one row each:
// an update when lastModified is set and differs from dateAdded, else a create.
template <class R>
Status UpsertQueued(const Library& library, const std::vector<R>& records, ItemType type,
                    const driver::Driver::ColumnNames& omit = {}) {
  if (Status stored = library.Driver().BatchUpsert(records, kUpsertBatchSize, omit); !stored) {
    return stored;
  }
  for (const R& record : records) {
    const bool update = record.lastmodified() != 0 && record.lastmodified() != record.dateadded();
    LogQueueFailure(
        library.QueueUpSync(type, update ? UpSyncItemOpUpdate : UpSyncItemOpCreate, record.id()),
        type, record.id());
  }
  return {};
}

// Removes the row with that identifier.
template <class R>
Status Wipe(driver::Driver& driver, const objectid::ObjectId& id) {
  R record;
  *record.mutable_id() = id;
  return driver.Delete(record, nullptr);
}

// Sets the count column of the Parent row `id` to the number of Child rows whose
// `parent_column` is `id` and whose "isDeleted" is not 1.
template <class Parent, class Child>
Status Recount(driver::Driver& driver, const objectid::ObjectId& id, std::string count_column,
               std::string parent_column) {
  driver::Query children;
  children.where = {driver::Where(std::move(parent_column), driver::FieldOpEq, id),
                    driver::Where("isDeleted", driver::FieldOpNotEq, true)};
  auto count = driver.Count(Child::default_instance(), &children);
  if (!count) return std::unexpected(count.error());
  Parent parent;
  *parent.mutable_id() = id;
  return driver.Updates(parent, nullptr, {{std::move(count_column), *count}});
}

// "[<hex> <hex> ...]", for messages.
std::string HexList(const std::vector<objectid::ObjectId>& ids);

// Queues a change whose records travel in `request`, whatever the library's flag says.
Status QueueRequest(const Library& library, ItemType type, UpSyncItemOp op,
                    const objectid::ObjectId* related, google::protobuf::Message& request);

}  // namespace pellar::library::ops

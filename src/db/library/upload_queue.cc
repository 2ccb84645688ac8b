// The upload queue: local audio files waiting to be uploaded to the cloud storage.

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

#include "db/library/library.h"
#include "lib/log/log.h"

namespace pellar::library {

using driver::FieldOpEq;
using driver::FieldOpIn;
using driver::FieldOpLt;
using driver::FieldOpNotEq;
using driver::FieldOpNotIn;
using driver::Where;

namespace {

driver::Query NotDone() {
  driver::Query query;
  query.where = {Where("status", FieldOpNotEq, static_cast<int>(UploadItemStatusDone))};
  return query;
}

}  // namespace

std::unique_ptr<driver::Cursor> Library::UploadItems() const {
  driver::Query query = NotDone();
  query.order = {"timestamp"};
  return driver_->Cursor(UploadItem::default_instance(), &query);
}

Result<UploadItem> Library::AcquireUploadItem() const {
  auto items = AcquireUploadItems(1);
  if (!items) return std::unexpected(items.error());
  if (items->empty()) return std::unexpected(driver_->NewErrNotFound());
  return std::move(items->front());
}

Result<std::vector<UploadItem>> Library::AcquireUploadItems(int64_t count) const {
  std::vector<UploadItem> items;
  // The status is saved in the same transaction as the look-up, so two workers never get
  // one row; a row whose status could not be saved is not handed out.
  Status status = driver_->Transaction([&](driver::Driver& tx) -> Status {
    // The queued rows and the failed ones each in the hand-out's order, read along the index
    // of (status, error, priority, timestamp) so that only what is handed out is read, then
    // merged.
    const int64_t limit = std::max<int64_t>(count, 1);
    std::vector<UploadItem> queued, failed;
    for (auto [status, rows] :
         {std::pair{UploadItemStatusQueued, &queued}, std::pair{UploadItemStatusFailed, &failed}}) {
      driver::Query query;
      query.where = {Where("status", FieldOpEq, static_cast<int>(status)),
                     Where("retries", FieldOpLt, kMaxUploadRetries)};
      query.order = {"error", "priority", "timestamp"};
      query.limit = limit;
      if (Status found = tx.Find(*rows, &query); !found) return found;
    }
    auto before = [](const UploadItem& a, const UploadItem& b) {
      return std::forward_as_tuple(a.error(), a.priority(), a.timestamp()) <
             std::forward_as_tuple(b.error(), b.priority(), b.timestamp());
    };
    std::merge(std::make_move_iterator(queued.begin()), std::make_move_iterator(queued.end()),
               std::make_move_iterator(failed.begin()), std::make_move_iterator(failed.end()),
               std::back_inserter(items), before);
    if (std::cmp_greater(items.size(), limit)) items.resize(static_cast<size_t>(limit));
    if (items.empty()) return {};
    // Made in place: g++ takes the moves of temporary values for reads of uninitialised ones.
    driver::Value::List ids;
    ids.reserve(items.size());
    for (UploadItem& item : items) {
      item.set_status(UploadItemStatusUploading);
      ids.emplace_back(item.id());
    }
    driver::Query taken;
    taken.where = {Where("id", FieldOpIn, std::move(ids))};
    if (Status saved = tx.Updates(UploadItem::default_instance(), &taken,
                                  {{"status", static_cast<int>(UploadItemStatusUploading)}});
        !saved) {
      log::Error("could not set upload item status", {{"error", saved.error().message()}});
      return saved;
    }
    return {};
  });
  if (!status) return std::unexpected(status.error());
  return items;
}

Status Library::AddUploadItem(UploadItem& item) const {
  item.set_timestamp(QueueTimeNow());
  return driver_->Create(item);
}

std::vector<Status> Library::AddUploadItems(std::vector<UploadItem>& items) const {
  Status together = driver_->Transaction([&](driver::Driver& tx) -> Status {
    int64_t last = 0;
    for (UploadItem& item : items) {
      last = std::max(QueueTimeNow(), last + 1);  // in walk order, however fast
      item.set_timestamp(last);
      if (Status created = tx.Create(item); !created) return created;
    }
    return {};
  });
  if (together) return std::vector<Status>(items.size());
  std::vector<Status> each;
  for (UploadItem& item : items) {
    item.set_id(0);
    each.push_back(AddUploadItem(item));
  }
  return each;
}

Status Library::ResetStackedUploadItems(const std::vector<int64_t>& held) const {
  return driver_->Transaction([&held](driver::Driver& tx) {
    driver::Query query;
    query.where = {Where("status", FieldOpIn,
                         driver::Value::List{static_cast<int>(UploadItemStatusUploading),
                                             static_cast<int>(UploadItemStatusFailed)})};
    if (!held.empty()) {
      // Made in place: g++ took the moves of temporary values for reads of uninitialised ones.
      driver::Value::List ids(held.begin(), held.end());
      query.where.push_back(Where("id", FieldOpNotIn, std::move(ids)));
    }
    return tx.Updates(
        UploadItem::default_instance(), &query,
        {{"status", static_cast<int>(UploadItemStatusQueued)}, {"error", ""}, {"retries", 0}});
  });
}

Status Library::RequeueUploadingItems() const {
  driver::Query query;
  query.where = {Where("status", FieldOpEq, static_cast<int>(UploadItemStatusUploading))};
  return driver_->Updates(UploadItem::default_instance(), &query,
                          {{"status", static_cast<int>(UploadItemStatusQueued)}});
}

Status Library::DeleteUploadItem(int64_t id) const {
  return driver_->Transaction([id](driver::Driver& tx) {
    driver::Query query;
    query.where = {Where("id", FieldOpEq, id)};
    return tx.Delete(UploadItem::default_instance(), &query);
  });
}

Status Library::DeleteUploadItems(bool erroneous_only) const {
  return driver_->Transaction([erroneous_only](driver::Driver& tx) {
    if (!erroneous_only) return tx.DeleteAll(UploadItem::default_instance());
    driver::Query query;
    query.where = {Where("error", FieldOpNotEq, "")};
    return tx.Delete(UploadItem::default_instance(), &query);
  });
}

Result<int64_t> Library::CountUploadItem() const {
  driver::Query query = NotDone();
  return driver_->Count(UploadItem::default_instance(), &query);
}

}  // namespace pellar::library

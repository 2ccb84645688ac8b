// The upload queue: local audio files waiting to be uploaded to the cloud storage.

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
  UploadItem item;
  // The status is saved in the same transaction as the look-up, so two workers never get
  // one row; a row whose status could not be saved is not handed out.
  Status status = driver_->Transaction([&](driver::Driver& tx) -> Status {
    driver::Query query;
    query.where = {Where("status", FieldOpNotIn,
                         driver::Value::List{static_cast<int>(UploadItemStatusDone),
                                             static_cast<int>(UploadItemStatusUploading)}),
                   Where("retries", FieldOpLt, kMaxUploadRetries)};
    query.order = {"error", "priority", "timestamp"};
    if (Status found = tx.FindOne(item, &query); !found) return found;
    item.set_status(UploadItemStatusUploading);
    if (Status saved = tx.Save(item); !saved) {
      log::Error("could not set upload item status", {{"error", saved.error().message()}});
      return saved;
    }
    return {};
  });
  if (!status) return std::unexpected(status.error());
  return item;
}

Status Library::AddUploadItem(UploadItem& item) const {
  item.set_timestamp(QueueTimeNow());
  return driver_->Create(item);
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

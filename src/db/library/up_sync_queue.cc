// The up-sync queue: the local changes still to be sent to the cloud library.

#include "db/library/library.h"
#include "db/library/record_ops.h"
#include "ptypes/objectid/objectid.h"

namespace pellar::library {

using driver::FieldOpEq;
using driver::FieldOpNotEq;
using driver::Where;

Status Library::AddUpSyncItem(UpSyncItem item) const {
  // A merge carries its source in data, so a second merge into one target is a new change.
  const bool absorbable = item.has_related_id() && !objectid::Hex(item.related_id()).empty() &&
                          item.op() != UpSyncItemOpMerge;
  bool queued = false;
  if (absorbable) {
    driver::Query query;
    query.where = {Where("related_id", FieldOpEq, objectid::Hex(item.related_id())),
                   Where("type", FieldOpEq, static_cast<int>(item.type())),
                   Where("op", FieldOpEq, static_cast<int>(item.op())),
                   Where("done", FieldOpNotEq, true)};
    UpSyncItem pending;
    // A failed look-up does not stop the change: it is inserted.
    queued = static_cast<bool>(driver_->FindOne(pending, &query));
  }
  if (!queued) {
    item.set_id(0);
    if (Status created = driver_->Create(item); !created) return created;
  }
  Announce(item);
  return {};
}

Status Library::UpdateUpSyncItem(UpSyncItem item) const {
  driver::Query query;
  query.where = {Where("id", FieldOpEq, item.id())};
  auto count = driver_->Count(UpSyncItem::default_instance(), &query);
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return std::unexpected(driver_->NewErrNotFound());
  return driver_->Save(item);
}

Status Library::QueueUpSync(ItemType type, UpSyncItemOp op,
                            const objectid::ObjectId& related) const {
  if (!up_sync_needed_) return {};
  UpSyncItem item;
  item.set_type(type);
  item.set_op(op);
  *item.mutable_related_id() = related;
  item.set_timestamp(QueueTimeNow());
  return AddUpSyncItem(std::move(item));
}

Status Library::QueueUpSync(ItemType type, UpSyncItemOp op,
                            google::protobuf::Message& request) const {
  if (!up_sync_needed_) return {};
  return ops::QueueRequest(*this, type, op, nullptr, request);
}

}  // namespace pellar::library

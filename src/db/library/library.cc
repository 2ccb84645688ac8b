/*
 * Implements the library's flag copies and the transaction wrapper that holds back up-sync
 * announcements until the outermost transaction commits. It also holds small helpers for the
 * queues' time stamps, the JSON data of up-sync rows, and hex identifiers.
 */
#include "db/library/library.h"

#include <chrono>

#include "lib/bus/bus.h"
#include "services/api/protojson/protojson.h"
#include "services/api/v1/json.h"

namespace pellar::library {

Library Library::WithUpSync(bool up_sync_needed) const {
  Library copy = *this;
  copy.up_sync_needed_ = up_sync_needed;
  return copy;
}

Status Library::Transaction(const TransactionFunc& fn) const {
  // Nested transactions share the outermost one's list through pending_. Only the outermost owns
  // the list and publishes from it.
  const bool outermost = pending_ == nullptr;
  std::vector<UpSyncItem> own;
  std::vector<UpSyncItem>& pending = outermost ? own : *pending_;
  // The rows queued by this transaction start at `before`. A failure drops only those, keeping any
  // rows an enclosing transaction queued earlier.
  const size_t before = pending.size();
  Status status = driver_->Transaction([&](driver::Driver& tx) {
    Library inner(tx, up_sync_needed_);
    inner.pending_ = &pending;
    return fn(inner);
  });
  if (!status) {
    pending.resize(before);  // rolled back: those rows do not exist
    return status;
  }
  if (outermost) {
    // Publishing happens after driver_->Transaction has returned, so no subscriber runs while the
    // transaction's lock is held.
    for (const UpSyncItem& item : own) bus::Publish(bus::BusUpSyncItemAdded, item);
  }
  return status;
}

void Library::Announce(const UpSyncItem& item) const {
  if (pending_) {
    pending_->push_back(item);
  } else {
    bus::Publish(bus::BusUpSyncItemAdded, item);
  }
}

int64_t QueueTimeNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<std::string> EncodeData(google::protobuf::Message& request) {
  auto text = api::MarshalJSON(request);
  if (!text) return text;
  text->push_back('\n');
  return text;
}

Status DecodeData(const UpSyncItem& item, google::protobuf::Message& request) {
  // Data that is empty or only whitespace is refused before the JSON reader sees it.
  if (item.data().find_first_not_of(" \t\r\n") == std::string::npos) {
    return Fail("unexpected end of JSON input");
  }
  return protojson::Read(std::string_view(item.data()), request);
}

std::vector<std::string> HexIds(const std::vector<objectid::ObjectId>& ids) {
  std::vector<std::string> hex;
  hex.reserve(ids.size());
  for (const objectid::ObjectId& id : ids) hex.push_back(objectid::Hex(id));
  return hex;
}

}  // namespace pellar::library

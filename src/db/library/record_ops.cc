/*
 * Defines the two non-template helpers of the record operations: HexList formats identifiers for
 * messages, and QueueRequest encodes a request into a queued upsync row.
 */
#include "db/library/record_ops.h"

namespace pellar::library::ops {

std::string HexList(const std::vector<objectid::ObjectId>& ids) {
  std::string text = "[";
  // The separator depends on the text being longer than "[", so two identifiers give "[a b]" with
  // no leading blank.
  for (const objectid::ObjectId& id : ids) text += (text.size() > 1 ? " " : "") + objectid::Hex(id);
  return text + "]";
}

Status QueueRequest(const Library& library, ItemType type, UpSyncItemOp op,
                    const objectid::ObjectId* related, google::protobuf::Message& request) {
  auto data = EncodeData(request);
  if (!data) return std::unexpected(data.error());
  UpSyncItem item;
  item.set_type(type);
  item.set_op(op);
  if (related) *item.mutable_related_id() = *related;
  item.set_data(std::move(*data));
  item.set_timestamp(QueueTimeNow());
  return library.AddUpSyncItem(std::move(item));
}

}  // namespace pellar::library::ops

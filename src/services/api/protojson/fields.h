#pragma once
// What the writer and the reader know of one message type, worked out once per type.

#include <google/protobuf/descriptor.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellar::protojson {

enum class FieldKind { kScalar, kObjectId, kFlag, kMessage };

struct FieldInfo {
  const google::protobuf::FieldDescriptor* field;
  FieldKind kind;
  std::string key;          // "\"name\":", ready to append
  bool id = false;          // a 64-bit field named "id"
  bool time_stamp = false;  // a 64-bit field of the column type "datetime"
};

struct MessageInfo {
  std::vector<FieldInfo> fields;           // in field order
  std::vector<const FieldInfo*> in_order;  // the same
  std::unordered_map<std::string, const FieldInfo*> by_name;
};

const MessageInfo& InfoOf(const google::protobuf::Descriptor& message);

}  // namespace pellar::protojson

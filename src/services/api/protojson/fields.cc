/*
 * Works out, once per message type, what the JSON writer and reader need of each field. The result
 * is cached for the life of the process, keyed by descriptor address; lookups share the lock, and
 * only a miss builds.
 */
#include "services/api/protojson/fields.h"

#include <memory>

#include "db/schema/options.pb.h"
#include "lib/thread/mutex.h"

namespace pellar::protojson {
namespace {

namespace pb = google::protobuf;

FieldKind KindOf(const pb::FieldDescriptor& field) {
  if (field.cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) return FieldKind::kScalar;
  const std::string& type = field.message_type()->full_name();
  // Identifiers and flags are recognised by the full name of their message type.
  if (type == "qozcloud.protobuf.ObjectId") return FieldKind::kObjectId;
  if (type == "qozcloud.protobuf.ConvertibleBoolean") return FieldKind::kFlag;
  return FieldKind::kMessage;
}

std::unique_ptr<MessageInfo> Build(const pb::Descriptor& message) {
  auto info = std::make_unique<MessageInfo>();
  info->fields.reserve(message.field_count());
  for (int i = 0; i < message.field_count(); ++i) {
    const pb::FieldDescriptor* field = message.field(i);
    // Only a single 64-bit signed field can be an id or a time stamp; a repeated one never is.
    const bool wide =
        field->cpp_type() == pb::FieldDescriptor::CPPTYPE_INT64 && !field->is_repeated();
    const auto& options = field->options();
    info->fields.push_back({field, KindOf(*field),
                            "\"" + field->json_name() + "\":", wide && field->name() == "id",
                            wide && options.HasExtension(schema::options::column_type) &&
                                options.GetExtension(schema::options::column_type) == "datetime"});
  }
  // The pointers are taken after the vector is complete, so no later growth can move what they
  // point to.
  for (const FieldInfo& field : info->fields) {
    info->by_name.emplace(field.field->json_name(), &field);
    info->in_order.push_back(&field);
  }
  return info;
}

}  // namespace

const MessageInfo& InfoOf(const pb::Descriptor& message) {
  struct Infos {
    thread::SharedMutex mutex;
    std::unordered_map<const pb::Descriptor*, std::unique_ptr<MessageInfo>> built GUARDED_BY(mutex);
  };
  static Infos infos;
  {
    thread::ReaderLock lock(infos.mutex);
    if (auto found = infos.built.find(&message); found != infos.built.end()) return *found->second;
  }
  // Built outside the lock, so two threads may build the same type; emplace then keeps the first
  // entry and drops the other.
  auto built = Build(message);
  thread::WriterLock lock(infos.mutex);
  return *infos.built.emplace(&message, std::move(built)).first->second;
}

}  // namespace pellar::protojson

/*
 * Decodes a JSON object into a protocol-buffer message through reflection, walking the message's
 * descriptor and looking each field up in the object by its JSON name. Scalars go through DecodeAt
 * into a typed value that is then set or added. ObjectId and ConvertibleBoolean fields decode
 * through their own types and are copied in, and any other message field recurses into
 * DecodeMessage. Each level passes a Where naming its place, so a failure is reported at the field
 * or element where it happened, and decoding stops at the first failure.
 */
#include "services/api/protojson/converter.h"

#include <cstdint>
#include <string>

namespace pellar::decode {
namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

// Decodes `value` into a fresh T and hands it to `set` (a Set or an Add of the reflection).
template <class T, class Set>
Status Put(const nlohmann::json& value, const Where& where, Set set) {
  // The value is set only after it decodes, so a failed decode leaves the field, or the list,
  // without a new entry.
  T decoded{};
  if (Status ok = DecodeAt(value, decoded, where); !ok) return ok;
  set(std::move(decoded));
  return {};
}

// One value of field `f` of `m`: the field itself, or (`add`) a new element of its list.
Status FieldValue(const nlohmann::json& value, pb::Message& m, const FD& f, bool add,
                  const Where& where) {
  const pb::Reflection& r = *m.GetReflection();
  switch (f.cpp_type()) {
    case FD::CPPTYPE_INT32:
      return Put<std::int32_t>(value, where, [&](std::int32_t v) {
        add ? r.AddInt32(&m, &f, v) : r.SetInt32(&m, &f, v);
      });
    case FD::CPPTYPE_INT64:
      return Put<std::int64_t>(value, where, [&](std::int64_t v) {
        add ? r.AddInt64(&m, &f, v) : r.SetInt64(&m, &f, v);
      });
    case FD::CPPTYPE_UINT32:
      return Put<std::uint32_t>(value, where, [&](std::uint32_t v) {
        add ? r.AddUInt32(&m, &f, v) : r.SetUInt32(&m, &f, v);
      });
    case FD::CPPTYPE_UINT64:
      return Put<std::uint64_t>(value, where, [&](std::uint64_t v) {
        add ? r.AddUInt64(&m, &f, v) : r.SetUInt64(&m, &f, v);
      });
    case FD::CPPTYPE_ENUM:
      return Put<std::int32_t>(value, where, [&](std::int32_t v) {
        add ? r.AddEnumValue(&m, &f, v) : r.SetEnumValue(&m, &f, v);
      });
    case FD::CPPTYPE_DOUBLE:
      return Put<double>(value, where,
                         [&](double v) { add ? r.AddDouble(&m, &f, v) : r.SetDouble(&m, &f, v); });
    case FD::CPPTYPE_FLOAT:
      return Put<float>(value, where,
                        [&](float v) { add ? r.AddFloat(&m, &f, v) : r.SetFloat(&m, &f, v); });
    case FD::CPPTYPE_BOOL:
      return Put<bool>(value, where,
                       [&](bool v) { add ? r.AddBool(&m, &f, v) : r.SetBool(&m, &f, v); });
    case FD::CPPTYPE_STRING:
      return Put<std::string>(value, where, [&](std::string v) {
        add ? r.AddString(&m, &f, std::move(v)) : r.SetString(&m, &f, std::move(v));
      });
    case FD::CPPTYPE_MESSAGE:
      break;
  }
  // Called only inside the setters, so an ObjectId or flag element is added only once its value
  // has decoded.
  auto sub = [&]() -> pb::Message& {
    return add ? *r.AddMessage(&m, &f) : *r.MutableMessage(&m, &f);
  };
  if (f.message_type() == objectid::ObjectId::descriptor()) {
    return Put<objectid::ObjectId>(value, where, [&](const auto& id) { sub().CopyFrom(id); });
  }
  if (f.message_type() == cbool::ConvertibleBoolean::descriptor()) {
    return Put<cbool::ConvertibleBoolean>(value, where,
                                          [&](const auto& flag) { sub().CopyFrom(flag); });
  }
  // A plain record's element or sub-message is made before it is filled. So a null list element
  // still adds an empty record, and a single record is filled over what it already holds.
  pb::Message& record = sub();
  return value.is_null() ? Status{} : DecodeMessage(value, record, where);
}

Status ListValue(const nlohmann::json& value, pb::Message& m, const FD& f, const Where& where) {
  // Clearing first makes the JSON replace the list rather than add to it.
  m.GetReflection()->ClearField(&m, &f);
  if (value.is_object() && value.empty()) return {};
  // A lone value is decoded as element 0 of a list of one.
  if (!value.is_array()) return FieldValue(value, m, f, true, Where{&where, {}, 0, true});
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (Status ok = FieldValue(value[i], m, f, true, Where{&where, {}, i, true}); !ok) return ok;
  }
  return {};
}

}  // namespace

Status DecodeMessage(const nlohmann::json& value, pb::Message& out, const Where& where) {
  if (!value.is_object()) {
    return Fail(
        At(where, Error(Describe(value) + " is not an object", ErrorCode::kInvalidArgument)));
  }
  const pb::Descriptor& record = *out.GetDescriptor();
  for (int i = 0; i < record.field_count(); ++i) {
    const FD& f = *record.field(i);
    const nlohmann::json* member = Member(value, f.json_name());
    // A missing key and a null both leave the field as it was, and keys that match no field are
    // never looked at.
    if (!member || member->is_null()) continue;
    const Where at{&where, f.json_name()};
    Status filled =
        f.is_repeated() ? ListValue(*member, out, f, at) : FieldValue(*member, out, f, false, at);
    if (!filled) return filled;
  }
  return {};
}

}  // namespace pellar::decode

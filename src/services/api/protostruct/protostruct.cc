/*
 * Turns a JSON object into a google.protobuf.Struct by walking it recursively. EncodeToStruct
 * checks the top level, Encode fills one Struct entry per key, and EncodeValue maps each value to
 * a Value, recursing into nested objects. The first unsupported value stops the walk with
 * kInvalidArgument.
 */
#include "services/api/protostruct/protostruct.h"

namespace pellar::protostruct {
namespace {

namespace pb = google::protobuf;
using json = nlohmann::json;

// Declared ahead because EncodeValue and Encode call each other for nested objects.
Status Encode(const json& document, pb::Struct& out);

Status EncodeValue(const json& value, pb::Value& out) {
  switch (value.type()) {
    case json::value_t::null:
      out.set_null_value(pb::NULL_VALUE);
      return {};
    case json::value_t::string:
      out.set_string_value(value.get_ref<const std::string&>());
      return {};
    case json::value_t::boolean:
      out.set_bool_value(value.get<bool>());
      return {};
    case json::value_t::number_integer:
      // Signed integers become doubles, which are exact only up to 2^53 in magnitude.
      out.set_number_value(static_cast<double>(value.get<std::int64_t>()));
      return {};
    case json::value_t::number_float:
      out.set_number_value(value.get<double>());
      return {};
    case json::value_t::object:
      return Encode(value, *out.mutable_struct_value());
    // Arrays, unsigned integers, binary and discarded values all land here.
    default:
      return Fail("protostruct: unknown kind", ErrorCode::kInvalidArgument);
  }
}

Status Encode(const json& document, pb::Struct& out) {
  auto& fields = *out.mutable_fields();
  for (const auto& [key, value] : document.items()) {
    // fields[key] creates the entry before it is filled, so a failure leaves a partly filled
    // Struct. EncodeToStruct drops that Struct and returns the error instead.
    if (auto encoded = EncodeValue(value, fields[key]); !encoded) return encoded;
  }
  return {};
}

}  // namespace

Result<pb::Struct> EncodeToStruct(const json& document) {
  pb::Struct out;
  // A null document gives an empty Struct, and any other value that is not an object fails.
  if (document.is_null()) return out;
  if (!document.is_object()) return Fail("protostruct: unknown kind", ErrorCode::kInvalidArgument);
  if (auto encoded = Encode(document, out); !encoded) return Fail(encoded.error());
  return out;
}

}  // namespace pellar::protostruct

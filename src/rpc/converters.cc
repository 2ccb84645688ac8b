/*
 * Converts JSON parameters to object identifiers and convertible booleans, and fails a value of
 * any other JSON type as an invalid argument.
 */
#include "rpc/converters.h"

#include "ptypes/hex.h"

namespace pellar::decode {

Status Converter<objectid::ObjectId>::Convert(const nlohmann::json& value,
                                              objectid::ObjectId& out) {
  if (!value.is_string())
    return Fail(Describe(value) + " is not an object identifier", ErrorCode::kInvalidArgument);
  auto id = ptypes::ObjectIDFromHex(value.get_ref<const std::string&>());
  // The hex parser's own error passes through unchanged.
  if (!id) return std::unexpected(id.error());
  out = std::move(*id);
  return {};
}

Status Converter<cbool::ConvertibleBoolean>::Convert(const nlohmann::json& value,
                                                     cbool::ConvertibleBoolean& out) {
  // Only a JSON boolean is accepted, so the text "true" fails here.
  if (!value.is_boolean())
    return Fail(Describe(value) + " is not a boolean", ErrorCode::kInvalidArgument);
  out = cbool::Of(value.get<bool>());
  return {};
}

}  // namespace pellar::decode

#pragma once
// How parameters become the system's own types: a hexadecimal text an object identifier, a
// JSON boolean a convertible boolean. Every command decodes through these (cmd.h includes
// this header), at any depth of its parameter record.

#include <nlohmann/json.hpp>

#include "lib/decode/decode.h"
#include "lib/errors/error.h"
#include "ptypes/cbool/cbool.h"
#include "ptypes/objectid/objectid.h"

namespace pellar::decode {

// Exactly 24 hexadecimal digits; another length fails with "the provided hex string is not a
// valid ObjectID", a character that is no digit with the decoder's error.
template <>
struct Converter<objectid::ObjectId> {
  static Status Convert(const nlohmann::json& value, objectid::ObjectId& out);
};

// true or false.
template <>
struct Converter<cbool::ConvertibleBoolean> {
  static Status Convert(const nlohmann::json& value, cbool::ConvertibleBoolean& out);
};

}  // namespace pellar::decode

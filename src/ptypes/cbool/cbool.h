#pragma once
// Operations of ConvertibleBoolean, the flag message of the cloud API. A record that lacks a
// flag hands out the default instance, which holds false.

#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/decode/decode.h"
#include "lib/errors/error.h"
#include "ptypes/cbool/cbool.pb.h"

namespace pellar::cbool {

using ConvertibleBoolean = ::qozcloud::protobuf::ConvertibleBoolean;

ConvertibleBoolean Of(bool v);

// "true" or "false".
std::string_view MarshalJSON(const ConvertibleBoolean& flag);

// From a raw JSON token, lower-cased with any quotes kept: "1", "y", "yes", "true" give true,
// "0", "n", "no", "false" give false; anything else fails with
// "boolean unmarshal error: invalid input (<token>)" and leaves the flag as it was.
Status UnmarshalJSON(ConvertibleBoolean& flag, std::string_view token);

}  // namespace pellar::cbool

namespace pellar::decode {

// Parameters give a flag as true or false.
template <>
struct Converter<cbool::ConvertibleBoolean> {
  static Status Convert(const nlohmann::json& value, cbool::ConvertibleBoolean& out);
};

}  // namespace pellar::decode

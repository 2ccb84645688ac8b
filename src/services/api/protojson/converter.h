#pragma once
// Our protocol-buffer messages as command parameters ({"id"} of an existing artist, {"name",
// "artistId", "format"} of a new album ...). Identifiers and flags decode through the converters
// beside their types, included here so that every file that decodes a record decodes its
// identifiers the same way.

#include <concepts>

#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

#include "lib/decode/decode.h"
#include "lib/errors/error.h"
#include "ptypes/cbool/cbool.h"
#include "ptypes/objectid/objectid.h"

namespace pellar::decode {

// A record from an object, field by field under the fields' JSON names, by the same rules as
// any parameter record: keys matched exactly or else without case, scalars converted
// leniently, identifiers and flags through their converters, a null leaving its field as it
// was, nested records filled over what they hold. A repeated field takes a list, a single
// value as a list of one, or an empty object as an empty list.
Status DecodeMessage(const nlohmann::json& value, google::protobuf::Message& out,
                     const Where& where);

template <class R>
requires std::derived_from<R, google::protobuf::Message>
struct Converter<R> {
  static Status Convert(const nlohmann::json& value, R& out, const Where& where) {
    return DecodeMessage(value, out, where);
  }
};

}  // namespace pellar::decode

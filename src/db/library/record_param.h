#pragma once
// Library records as command parameters ({"id"} of an existing artist, {"name", "artistId",
// "format"} of a new album ...): read in their JSON form, booleans and identifiers leniently.

#include <concepts>

#include <google/protobuf/message.h>

#include "lib/decode/decode.h"
#include "lib/protojson/protojson.h"

namespace pellar::decode {

// Object identifiers and convertible booleans keep their own converters (full specialisations
// win over this one).
template <class R>
requires std::derived_from<R, google::protobuf::Message>
struct Converter<R> {
  static Status Convert(const nlohmann::json& value, R& out) {
    if (!value.is_object()) return Fail(Describe(value) + " is not an object");
    return protojson::Read(value, out);
  }
};

}  // namespace pellar::decode

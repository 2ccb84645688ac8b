#pragma once
// How parameters become the system's own types: a hexadecimal text an object identifier, a
// JSON boolean a convertible boolean, an object a library record (or any other of our
// protocol-buffer messages). Every command decodes through these (cmd.h includes this
// header), at any depth of its parameter record.

#include <concepts>

#include <google/protobuf/message.h>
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

// A record from an object, field by field under the fields' JSON names, by the same rules as
// any parameter record: keys matched exactly or else without case, scalars converted
// leniently, identifiers and flags through the converters above, a null leaving its field as
// it was, nested records filled over what they hold. A repeated field takes a list, a single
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

#pragma once
// Operations of ObjectId, the 12-byte identifier of every library record. A record that lacks
// an identifier hands out the message's default instance, which has no bytes: every operation
// here gives for it what it gives for an identifier with no bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/decode/decode.h"
#include "lib/errors/error.h"
#include "ptypes/objectid/objectid.pb.h"

namespace pellar::objectid {

using ObjectId = ::qozcloud::protobuf::ObjectId;

// An identifier as a fixed 12-byte value (the BSON object-id form).
using Oid = std::array<std::uint8_t, 12>;

bool Equal(const ObjectId& a, const ObjectId& b);
// -1, 0 or 1 by bytewise comparison; a prefix sorts first.
int Compare(const ObjectId& a, const ObjectId& b);
// 24 lower-case hexadecimal digits for 12 bytes; "" for none.
std::string Hex(const ObjectId& id);
// A fresh 12-byte identifier with the first min(length, 12) bytes, the rest zero.
ObjectId Copy(const ObjectId& id);
Oid OID(const ObjectId& id);
ObjectId FromOid(const Oid& oid);
std::string OidHex(const Oid& oid);

// Custom binary form: the bytes as they are.
std::string Marshal(const ObjectId& id);
// A fresh 12-byte identifier from the first min(length, 12) bytes, the rest zero.
ObjectId Unmarshal(std::string_view bytes);

// The text form between double quotes.
std::string MarshalJSON(const ObjectId& id);
// From a raw JSON token: quotes at both ends removed, the rest decoded as hexadecimal of any
// length. On failure the identifier is left as it was.
Status UnmarshalJSON(ObjectId& id, std::string_view token);

// A new identifier: seconds since the epoch (4 bytes), the process's random value (5 bytes)
// and the process's counter (3 bytes), each most significant byte first. Thread safe.
Oid NewOid();

}  // namespace pellar::objectid

namespace pellar::decode {

// Parameters name an identifier by exactly 24 hexadecimal digits; another length fails with
// "the provided hex string is not a valid ObjectID", a character that is no digit with the hex
// decoder's error.
template <>
struct Converter<objectid::ObjectId> {
  static Status Convert(const nlohmann::json& value, objectid::ObjectId& out);
};

}  // namespace pellar::decode

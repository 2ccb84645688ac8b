/*
 * Implements the identifier operations on the message's raw byte string, with Oid as a fixed
 * 12-byte copy. Conversions to Oid go through FirstTwelve, so Copy and Unmarshal produce exactly
 * 12 bytes. Equal, Compare, Hex and Marshal use the bytes as stored, whatever their count.
 * UnmarshalJSON accepts hexadecimal of any even length, but the parameter converter goes through
 * ObjectIDFromHex and needs 24 digits.
 */
#include "ptypes/objectid/objectid.h"

#include <algorithm>

#include "ptypes/hex.h"

namespace pellar::objectid {
namespace {

std::string_view Bytes(const ObjectId& id) { return id.id(); }

Oid FirstTwelve(std::string_view bytes) {
  Oid oid{};
  // A shorter input leaves the tail at the zeros from value-initialisation: 5 bytes give those 5
  // followed by 7 zeros. A longer input is cut to 12.
  std::copy_n(bytes.begin(), std::min(bytes.size(), oid.size()), oid.begin());
  return oid;
}

}  // namespace

bool Equal(const ObjectId& a, const ObjectId& b) { return Bytes(a) == Bytes(b); }

int Compare(const ObjectId& a, const ObjectId& b) {
  int order = Bytes(a).compare(Bytes(b));  // char_traits<char> compares as unsigned char
  // Reduces compare's result to its sign: a result of -3 gives 0 - 1 = -1.
  return (order > 0) - (order < 0);
}

std::string Hex(const ObjectId& id) { return ptypes::EncodeHex(Bytes(id)); }

ObjectId Copy(const ObjectId& id) { return FromOid(OID(id)); }

Oid OID(const ObjectId& id) { return FirstTwelve(Bytes(id)); }

ObjectId FromOid(const Oid& oid) {
  ObjectId id;
  id.set_id(reinterpret_cast<const char*>(oid.data()), oid.size());
  return id;
}

std::string OidHex(const Oid& oid) {
  return ptypes::EncodeHex({reinterpret_cast<const char*>(oid.data()), oid.size()});
}

std::string Marshal(const ObjectId& id) { return std::string(Bytes(id)); }

ObjectId Unmarshal(std::string_view bytes) { return FromOid(FirstTwelve(bytes)); }

std::string MarshalJSON(const ObjectId& id) { return '"' + Hex(id) + '"'; }

Status UnmarshalJSON(ObjectId& id, std::string_view token) {
  while (!token.empty() && token.front() == '"') token.remove_prefix(1);
  while (!token.empty() && token.back() == '"') token.remove_suffix(1);
  // Leading and trailing quotes have been stripped, repeatedly, before this point. Decoding into a
  // local and assigning only on success keeps the identifier intact on bad text. An empty token
  // gives an identifier with no bytes.
  std::string bytes;
  if (auto decoded = ptypes::DecodeHex(token, bytes); !decoded) return decoded;
  id.set_id(std::move(bytes));
  return {};
}

}  // namespace pellar::objectid

namespace pellar::decode {

Status Converter<objectid::ObjectId>::Convert(const nlohmann::json& value,
                                              objectid::ObjectId& out) {
  if (!value.is_string())
    return Fail(Describe(value) + " is not an object identifier", ErrorCode::kInvalidArgument);
  auto id = ptypes::ObjectIDFromHex(value.get_ref<const std::string&>());
  // The hex decoder's error is passed on as it is, with no context added.
  if (!id) return std::unexpected(id.error());
  out = std::move(*id);
  return {};
}

}  // namespace pellar::decode

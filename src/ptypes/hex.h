#pragma once
// Hexadecimal text of identifiers: two lower-case digits per byte, high half first.

#include <string>
#include <string_view>

#include "lib/errors/error.h"
#include "ptypes/objectid/objectid.pb.h"

namespace pellar::ptypes {

std::string EncodeHex(std::string_view bytes);

// Decodes `text` (digits of either case) into `out`, replacing it. On a bad character or an odd
// number of digits `out` holds the bytes decoded before the fault and the error names it.
Status DecodeHex(std::string_view text, std::string& out);

// A 24-digit text as a 12-byte identifier; any other length fails with
// "the provided hex string is not a valid ObjectID", a non-hexadecimal character names itself.
Result<qozcloud::protobuf::ObjectId> ObjectIDFromHex(std::string_view text);

}  // namespace pellar::ptypes

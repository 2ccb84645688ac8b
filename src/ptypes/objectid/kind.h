#pragma once
// What an identifier parameter takes, for the list of commands.

#include <string>

#include "lib/decode/kinds.h"
#include "ptypes/objectid/objectid.h"

namespace pellar::decode {

template <>
struct KindName<objectid::ObjectId> {
  static std::string Get() { return "ObjectId (24 hexadecimal digits)"; }
};

}  // namespace pellar::decode

#pragma once
// Query documents (text keys to values) as the google.protobuf.Struct of a FindRequest.

#include <google/protobuf/struct.pb.h>

#include <nlohmann/json.hpp>

#include "lib/errors/error.h"

namespace pellar::protostruct {

// One entry per key: null, text, boolean, signed integers (as doubles, exact up to 2^53),
// floating-point numbers and nested documents. Any other kind (unsigned integers, lists,
// binary) fails with "protostruct: unknown kind". A null document gives an empty Struct.
Result<google::protobuf::Struct> EncodeToStruct(const nlohmann::json& document);

}  // namespace pellar::protostruct

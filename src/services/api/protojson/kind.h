#pragma once
// What a record parameter takes, for the list of commands: the record's fields by their JSON
// names (see converter.h).

#include <concepts>
#include <string>

#include <google/protobuf/message.h>

#include "lib/decode/kinds.h"
#include "services/api/protojson/converter.h"

namespace pellar::decode {

template <class R>
requires std::derived_from<R, google::protobuf::Message>
struct KindName<R> {
  static std::string Get() { return std::string(R::descriptor()->name()) + " record"; }
};

}  // namespace pellar::decode

#pragma once
// Both trees of the answers keep a folder's subfolders in members keyed "/" + name.

#include <string>

#include <nlohmann/json.hpp>

#include "lib/decode/decode.h"

namespace pellar::qozcloud {

// Reads a folder's own members, then each "/" member as a subfolder of that name; a
// subfolder that cannot be read ends the reading.
template <class Folder>
Status ReadFolder(const nlohmann::json& value, std::string name, Folder& out) {
  out.name = std::move(name);
  if (value.is_null()) return {};
  if (Status s = decode::Decode(value, out); !s) return s;
  for (const auto& [key, member] : value.items()) {
    if (!key.starts_with("/")) continue;
    if (Status s = ReadFolder(member, key.substr(1), out.folders.emplace_back()); !s) return s;
  }
  return {};
}

}  // namespace pellar::qozcloud

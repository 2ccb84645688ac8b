#pragma once
// The stored record of one cached item.

#include <cstdint>
#include <optional>
#include <string>

#include "cache/range.h"

namespace pellar::cache {

struct ItemMeta {
  std::string id;                // the item's key in its cache
  uint64_t size = 0;             // the expected total size in bytes
  std::string name;              // the file's name below the cache root; may hold sub-folders
  std::optional<Ranges> ranges;  // the stored bytes; absent in records that only mark presence

  bool operator==(const ItemMeta&) const = default;
};

}  // namespace pellar::cache

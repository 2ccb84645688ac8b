#pragma once
// The metadata store of one cache: one ItemMeta record per item, keyed by its
// ID, in the bucket "ItemMeta" of the single file ".metadata/data" (write-ahead
// log) beside the item files. Safe from any thread.

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cache/item_meta.h"
#include "lib/buckets/bucket_store.h"
#include "lib/errors/error.h"

namespace pellar::cache {

class MetaStore {
 public:
  // Creates `folder` when missing and opens folder/"data". A file that earlier
  // versions wrote (the records in columns of a table) is brought up to the
  // bucket in the same step.
  static Result<std::unique_ptr<MetaStore>> Open(const std::filesystem::path& folder);

  // Inserts or replaces the record with its ID.
  Status Save(const ItemMeta& meta);
  // The record, or "not found".
  Result<ItemMeta> One(std::string_view id);
  // The records whose ID begins with `prefix`, in ascending byte order of ID,
  // at most `limit` of them when limit > 0. A record that cannot be decoded is left out.
  Result<std::vector<ItemMeta>> Prefix(std::string_view prefix, int limit);
  Result<std::vector<ItemMeta>> All() { return Prefix("", 0); }
  Result<std::set<std::string>> Keys();
  Status Delete(std::string_view id);
  Status Close();

 private:
  explicit MetaStore(std::unique_ptr<buckets::BucketStore> store) : store_(std::move(store)) {}

  std::unique_ptr<buckets::BucketStore> store_;
};

}  // namespace pellar::cache

#pragma once
// The metadata store of one cache: one ItemMeta record per item in the SQLite file
// ".metadata/data" (write-ahead log) beside the item files. Safe from any thread.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cache/item_meta.h"
#include "lib/errors/error.h"
#include "lib/sqlite/database.h"
#include "lib/sync/mutex.h"

namespace pellar::cache {

class MetaStore {
 public:
  // Creates `folder` when missing and opens folder/"data".
  static Result<std::unique_ptr<MetaStore>> Open(const std::filesystem::path& folder);

  // Inserts or replaces the record with its ID.
  Status Save(const ItemMeta& meta);
  // The record, or "not found".
  Result<ItemMeta> One(std::string_view id);
  // The records whose ID begins with `prefix`, in ascending byte order of ID, at most `limit`
  // of them when limit > 0.
  Result<std::vector<ItemMeta>> Prefix(std::string_view prefix, int limit);
  Result<std::vector<ItemMeta>> All() { return Prefix("", 0); }
  Result<std::set<std::string>> Keys();
  Status Delete(std::string_view id);
  Status Close();

 private:
  MetaStore() = default;

  sync::Mutex mu_;
  sqlite::Database db_ GUARDED_BY(mu_);
  sqlite::Statement save_ GUARDED_BY(mu_), one_ GUARDED_BY(mu_), from_ GUARDED_BY(mu_),
      range_ GUARDED_BY(mu_), keys_ GUARDED_BY(mu_), delete_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace pellar::cache

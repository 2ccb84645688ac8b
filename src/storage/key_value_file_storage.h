#pragma once
// A single-file key-value store with one bucket, on SQLite: the bucket is a table named
// after the file's last path element, each value the MessagePack encoding of a JSON value.
// The file is held exclusively while open: a second process fails to open it after 1 s.

#include <filesystem>
#include <mutex>
#include <string>

#include "interfaces/storage.h"
#include "lib/sqlite/database.h"

namespace pellar::storage {

class KeyValueFileStorage : public interfaces::KVStorage {
 public:
  // "could not open app data file %s" / "could not create '%s' bucket" on failure.
  static Result<std::unique_ptr<KeyValueFileStorage>> Open(const std::filesystem::path& path);

  Status Close() override;
  Status Delete(std::string_view key) override;
  Status DeleteAll() override;
  Result<nlohmann::json> Read(std::string_view key) override;
  Status Write(std::string_view key, const nlohmann::json& value) override;

  const std::string& bucket() const { return bucket_; }

 private:
  KeyValueFileStorage(sqlite::Database db, std::string bucket)
      : db_(std::move(db)), bucket_(std::move(bucket)) {}
  Status Prepare();
  // Runs `stmt` with `key` bound first (when not null), then resets it.
  Status RunWithKey(sqlite::Statement& stmt, const std::string_view* key,
                    std::string_view context);

  std::mutex mutex_;  // one connection: statements run one at a time
  sqlite::Database db_;
  bool open_ = true;
  std::string bucket_;
  sqlite::Statement read_, write_, delete_, delete_all_;
};

}  // namespace pellar::storage

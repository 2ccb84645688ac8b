#pragma once
// A single-file key-value store with one bucket, on SQLite: the bucket is a table named
// after the file's last path element, each value the MessagePack encoding of a JSON value.
// The file is held exclusively while open: a second process fails to open it after 1 s.

#include <filesystem>
#include <mutex>
#include <string>

#include "interfaces/storage.h"
#include "storage/sqlite_handle.h"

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
  KeyValueFileStorage(SqliteDb db, std::string bucket)
      : db_(std::move(db)), bucket_(std::move(bucket)) {}
  Status Prepare();
  // Runs a statement that returns no rows, `key` bound first when given.
  Status Run(sqlite3_stmt* stmt, std::string_view context);

  std::mutex mutex_;  // one connection: statements run one at a time
  SqliteDb db_;
  std::string bucket_;
  SqliteStatement read_, write_, delete_, delete_all_;
};

}  // namespace pellar::storage

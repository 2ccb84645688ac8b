#pragma once
// A single-file key-value store with one bucket: the bucket is named after the
// file's last path element, each value the MessagePack encoding of a JSON
// value. The file is held exclusively while open: a second process fails to open it after 1 s.

#include <filesystem>
#include <memory>
#include <string>

#include "interfaces/storage.h"
#include "lib/buckets/bucket_store.h"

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

  const std::string& bucket() const { return store_->bucket(); }

 private:
  explicit KeyValueFileStorage(std::unique_ptr<buckets::BucketStore> store)
      : store_(std::move(store)) {}

  std::unique_ptr<buckets::BucketStore> store_;
};

}  // namespace pellar::storage

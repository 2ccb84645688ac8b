#pragma once
// The interface's own key/value data, kept in the file "db/app-data".

#include <filesystem>
#include <memory>

#include "interfaces/storage.h"

namespace pellar::data {

class AppData {
 public:
  // Opens (creating) the key-value file at `path`.
  static Result<std::unique_ptr<AppData>> Open(const std::filesystem::path& path);
  explicit AppData(std::unique_ptr<interfaces::KVStorage> storage) : storage_(std::move(storage)) {}

  Result<nlohmann::json> Read(std::string_view key) { return storage_->Read(key); }
  Status Write(std::string_view key, const nlohmann::json& value) {
    return storage_->Write(key, value);
  }
  Status Delete(std::string_view key) { return storage_->Delete(key); }
  Status Close() { return storage_->Close(); }

 private:
  std::unique_ptr<interfaces::KVStorage> storage_;
};

}  // namespace pellar::data

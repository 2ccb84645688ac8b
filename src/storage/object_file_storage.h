#pragma once
// A file that holds one whole record, CBOR-encoded. Every write replaces the file
// atomically (temporary file, flush, rename), so a crash mid-write keeps the old record.

#include <filesystem>

#include "interfaces/storage.h"

namespace pellar::storage {

class ObjectFileStorage : public interfaces::Storage {
 public:
  // Creates the empty file when it is missing (a failure shows at the first Read or Write)
  // and removes what writes cut short left beside it.
  explicit ObjectFileStorage(std::filesystem::path path);

  Status Close() override { return {}; }
  // kNotFound when the file is missing or empty (no record written yet).
  Result<nlohmann::json> Read() override;
  // Writes with mode 0600: the record may hold the account's secrets.
  Status Write(const nlohmann::json& object) override;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace pellar::storage

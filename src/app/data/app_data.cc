/*
 * Opens the key-value file behind AppData; an open failure is passed back, and then no AppData is
 * made.
 */
#include "app/data/app_data.h"

#include "storage/key_value_file_storage.h"

namespace pellar::data {

Result<std::unique_ptr<AppData>> AppData::Open(const std::filesystem::path& path) {
  auto storage = storage::KeyValueFileStorage::Open(path);
  if (!storage) return Fail(storage.error());
  return std::make_unique<AppData>(std::move(*storage));
}

}  // namespace pellar::data

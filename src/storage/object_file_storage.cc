/*
 * Keeps one JSON record in a file as CBOR. The constructor removes leftovers of cut-short
 * replacements and makes sure the file exists. Read treats an empty file as having no record, and
 * Write replaces the whole file through ReplaceFile.
 */
#include "storage/object_file_storage.h"

#include <fcntl.h>

#include "lib/utils/local_file.h"
#include "storage/file_util.h"

namespace pellar::storage {

ObjectFileStorage::ObjectFileStorage(std::filesystem::path path) : path_(std::move(path)) {
  // Leftovers are removed at every construction, before any Read or Write uses the path.
  utils::RemoveReplacementLeftovers(path_);
  // Created when missing, closed at once.
  utils::FileDescriptor created(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
}

Result<nlohmann::json> ObjectFileStorage::Read() {
  auto bytes = ReadWholeFile(path_);
  if (!bytes) return Fail(bytes.error());
  // An empty file is what the constructor leaves before the first Write, so it reads as kNotFound
  // rather than as a decode failure.
  if (bytes->empty()) return Fail("no record in " + path_.string(), ErrorCode::kNotFound);
  // Strict decoding fails on bytes left after one CBOR value; allow_exceptions off makes failure a
  // discarded value.
  auto object = nlohmann::json::from_cbor(*bytes, /*strict=*/true, /*allow_exceptions=*/false);
  if (object.is_discarded()) return Fail("could not decode " + path_.string());
  return object;
}

Status ObjectFileStorage::Write(const nlohmann::json& object) {
  std::vector<uint8_t> bytes = nlohmann::json::to_cbor(object);
  return utils::ReplaceFile(
      path_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600);
}

}  // namespace pellar::storage

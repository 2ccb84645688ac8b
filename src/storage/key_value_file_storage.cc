/*
 * Adapts a single-bucket BucketStore to the KVStorage interface. Write stores each JSON value as
 * MessagePack, and Read decodes it strictly. Every bucket failure passes through Mapped, so a
 * closed store reports the same text from any call. Instances exist only through Open, and each
 * owns its BucketStore.
 */
#include "storage/key_value_file_storage.h"

namespace pellar::storage {
namespace {

// The store's own texts for the bucket's failures; other failures are wrapped in `context`.
Error Mapped(const Error& e, std::string_view context) {
  // Only kClosed gets the store's own text; its code is kept so callers can still test for it.
  if (e.is(ErrorCode::kClosed)) return Error("app data store is closed", ErrorCode::kClosed);
  return e.wrap(context);
}

}  // namespace

Result<std::unique_ptr<KeyValueFileStorage>> KeyValueFileStorage::Open(
    const std::filesystem::path& path) {
  // The bucket takes the path's last element, e.g. "/data/app.db" gives "app.db".
  const std::string bucket = path.filename().string();
  auto store = buckets::BucketStore::Open(
      path, {.bucket = bucket,
             .busy_timeout = std::chrono::seconds(1),
             .exclusive = true,
             .open_context = "could not open app data file " + path.string(),
             .bucket_context = "could not create '" + bucket + "' bucket"});
  if (!store) return Fail(store.error());
  return std::unique_ptr<KeyValueFileStorage>(new KeyValueFileStorage(std::move(*store)));
}

Status KeyValueFileStorage::Write(std::string_view key, const nlohmann::json& value) {
  std::vector<uint8_t> bytes = nlohmann::json::to_msgpack(value);
  auto written =
      store_->Put(key, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) return Fail(Mapped(written.error(), "could not write app data"));
  return {};
}

Result<nlohmann::json> KeyValueFileStorage::Read(std::string_view key) {
  auto bytes = store_->Get(key);
  // kNotFound is checked before Mapped, so a missing key keeps its code and names the key instead
  // of getting wrapped context.
  if (!bytes && bytes.error().is(ErrorCode::kNotFound))
    return Fail("no data stored under '" + std::string(key) + "'", ErrorCode::kNotFound);
  if (!bytes) return Fail(Mapped(bytes.error(), "could not read app data"));
  // With allow_exceptions off, bytes that are not valid MessagePack give a discarded value instead
  // of throwing. Strict also rejects bytes left after the first value.
  auto value = nlohmann::json::from_msgpack(bytes->begin(), bytes->end(),
                                            /*strict=*/true,
                                            /*allow_exceptions=*/false);
  if (value.is_discarded())
    return Fail("could not decode app data stored under '" + std::string(key) + "'");
  return value;
}

Status KeyValueFileStorage::Delete(std::string_view key) {
  if (auto deleted = store_->Delete(key); !deleted)
    return Fail(Mapped(deleted.error(), "could not delete app data"));
  return {};
}

Status KeyValueFileStorage::DeleteAll() {
  if (auto deleted = store_->DeleteAll(); !deleted)
    return Fail(Mapped(deleted.error(), "could not delete app data"));
  return {};
}

// Only a kClosed error is swallowed, so a second Close succeeds, while any other close failure is
// returned.
Status KeyValueFileStorage::Close() {
  // Closing a closed store is no error here.
  if (auto closed = store_->Close(); !closed && !closed.error().is(ErrorCode::kClosed))
    return closed;
  return {};
}

}  // namespace pellar::storage

#include "storage/key_value_file_storage.h"

#include <fcntl.h>
#include <unistd.h>

namespace pellar::storage {
namespace {

Error ClosedError() { return Error("app data store is closed", ErrorCode::kClosed); }

}  // namespace

Result<std::unique_ptr<KeyValueFileStorage>> KeyValueFileStorage::Open(
    const std::filesystem::path& path) {
  auto open_error = [&](const Error& cause) {
    return Fail(cause.wrap("could not open app data file " + path.string()));
  };
  // Created here first so that the file, and SQLite's journal beside it, are private.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  auto db = sqlite::Database::Open(path);
  if (!db) return open_error(db.error());
  if (auto timeout = db->SetBusyTimeout(std::chrono::seconds(1)); !timeout)
    return open_error(timeout.error());
  // Exclusive locking keeps the write lock taken below for as long as the file is open,
  // so another process waits its second and fails, as with a locked key-value file.
  if (auto locked = db->Exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN IMMEDIATE"); !locked)
    return open_error(locked.error());

  std::string bucket = path.filename().string();
  if (auto created = db->Exec("CREATE TABLE IF NOT EXISTS " + sqlite::QuoteIdentifier(bucket) +
                              " (key TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID; "
                              "COMMIT");
      !created)
    return Fail(created.error().wrap("could not create '" + bucket + "' bucket"));

  std::unique_ptr<KeyValueFileStorage> store(new KeyValueFileStorage(std::move(*db), bucket));
  if (auto prepared = store->Prepare(); !prepared) return open_error(prepared.error());
  return store;
}

Status KeyValueFileStorage::Prepare() {
  std::string table = sqlite::QuoteIdentifier(bucket_);
  auto read = db_.Prepare("SELECT value FROM " + table + " WHERE key = ?1");
  auto write = db_.Prepare("INSERT INTO " + table +
                           " (key, value) VALUES (?1, ?2) "
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  auto del = db_.Prepare("DELETE FROM " + table + " WHERE key = ?1");
  auto del_all = db_.Prepare("DELETE FROM " + table);
  for (auto* result : {&read, &write, &del, &del_all})
    if (!*result) return Fail(result->error());
  read_ = std::move(*read);
  write_ = std::move(*write);
  delete_ = std::move(*del);
  delete_all_ = std::move(*del_all);
  return {};
}

Status KeyValueFileStorage::RunWithKey(sqlite::Statement& stmt, const std::string_view* key,
                                       std::string_view context) {
  Status status = key ? stmt.BindText(1, *key) : Status{};
  if (status) status = stmt.Run();
  stmt.Reset();
  if (!status) return Fail(status.error().wrap(context));
  return {};
}

Status KeyValueFileStorage::Write(std::string_view key, const nlohmann::json& value) {
  std::vector<uint8_t> bytes = nlohmann::json::to_msgpack(value);
  std::lock_guard lock(mutex_);
  if (!open_) return Fail(ClosedError());
  auto bound = write_.BindBlob(
      2, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!bound) return Fail(bound.error().wrap("could not write app data"));
  return RunWithKey(write_, &key, "could not write app data");
}

Result<nlohmann::json> KeyValueFileStorage::Read(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (!open_) return Fail(ClosedError());
  struct ResetOnExit {
    sqlite::Statement& stmt;
    ~ResetOnExit() { stmt.Reset(); }
  } reset{read_};
  if (auto bound = read_.BindText(1, key); !bound) return Fail(bound.error());
  auto row = read_.Step();
  if (!row) return Fail(row.error().wrap("could not read app data"));
  if (!*row) return Fail("no data stored under '" + std::string(key) + "'", ErrorCode::kNotFound);
  std::string_view blob = read_.ColumnBlob(0);
  auto value = nlohmann::json::from_msgpack(blob.begin(), blob.end(), /*strict=*/true,
                                            /*allow_exceptions=*/false);
  if (value.is_discarded())
    return Fail("could not decode app data stored under '" + std::string(key) + "'");
  return value;
}

Status KeyValueFileStorage::Delete(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (!open_) return Fail(ClosedError());
  return RunWithKey(delete_, &key, "could not delete app data");
}

Status KeyValueFileStorage::DeleteAll() {
  std::lock_guard lock(mutex_);
  if (!open_) return Fail(ClosedError());
  return RunWithKey(delete_all_, nullptr, "could not delete app data");
}

Status KeyValueFileStorage::Close() {
  std::lock_guard lock(mutex_);
  if (!open_) return {};
  open_ = false;
  read_ = {};
  write_ = {};
  delete_ = {};
  delete_all_ = {};
  db_ = {};  // closes the file and releases its lock
  return {};
}

}  // namespace pellar::storage

#include "storage/key_value_file_storage.h"

#include <fcntl.h>
#include <unistd.h>

namespace pellar::storage {
namespace {

// A table name quoted for SQL: the bucket comes from a file name, which may hold anything.
std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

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
  auto db = OpenSqlite(path);
  if (!db) return open_error(db.error());
  sqlite3_busy_timeout(db->get(), 1000);
  // Exclusive locking keeps the write lock taken below for as long as the file is open,
  // so another process waits its second and fails, as with a locked key-value file.
  if (auto locked = ExecSql(db->get(), "PRAGMA locking_mode=EXCLUSIVE; BEGIN IMMEDIATE"); !locked)
    return open_error(locked.error());

  std::string bucket = path.filename().string();
  if (auto created = ExecSql(db->get(), "CREATE TABLE IF NOT EXISTS " + QuoteIdentifier(bucket) +
                                            " (key TEXT PRIMARY KEY, value BLOB NOT NULL) "
                                            "WITHOUT ROWID; COMMIT");
      !created)
    return Fail(created.error().wrap("could not create '" + bucket + "' bucket"));

  std::unique_ptr<KeyValueFileStorage> store(new KeyValueFileStorage(std::move(*db), bucket));
  if (auto prepared = store->Prepare(); !prepared) return open_error(prepared.error());
  return store;
}

Status KeyValueFileStorage::Prepare() {
  std::string table = QuoteIdentifier(bucket_);
  auto read = PrepareSql(db_.get(), "SELECT value FROM " + table + " WHERE key = ?1");
  auto write = PrepareSql(db_.get(), "INSERT INTO " + table +
                                         " (key, value) VALUES (?1, ?2) "
                                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  auto del = PrepareSql(db_.get(), "DELETE FROM " + table + " WHERE key = ?1");
  auto del_all = PrepareSql(db_.get(), "DELETE FROM " + table);
  for (auto* result : {&read, &write, &del, &del_all})
    if (!*result) return Fail(result->error());
  read_ = std::move(*read);
  write_ = std::move(*write);
  delete_ = std::move(*del);
  delete_all_ = std::move(*del_all);
  return {};
}

Status KeyValueFileStorage::Run(sqlite3_stmt* stmt, std::string_view context) {
  if (sqlite3_step(stmt) != SQLITE_DONE) return Fail(SqliteError(db_.get(), context));
  return {};
}

Status KeyValueFileStorage::Write(std::string_view key, const nlohmann::json& value) {
  std::vector<uint8_t> bytes = nlohmann::json::to_msgpack(value);
  std::lock_guard lock(mutex_);
  if (!db_) return Fail(ClosedError());
  StatementUse use(write_.get());
  sqlite3_bind_text(use.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_blob(use.get(), 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
  return Run(use.get(), "could not write app data");
}

Result<nlohmann::json> KeyValueFileStorage::Read(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (!db_) return Fail(ClosedError());
  StatementUse use(read_.get());
  sqlite3_bind_text(use.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  int rc = sqlite3_step(use.get());
  if (rc == SQLITE_DONE)
    return Fail("no data stored under '" + std::string(key) + "'", ErrorCode::kNotFound);
  if (rc != SQLITE_ROW) return Fail(SqliteError(db_.get(), "could not read app data"));
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(use.get(), 0));
  int size = sqlite3_column_bytes(use.get(), 0);
  auto value = nlohmann::json::from_msgpack(data, data + size, /*strict=*/true,
                                            /*allow_exceptions=*/false);
  if (value.is_discarded())
    return Fail("could not decode app data stored under '" + std::string(key) + "'");
  return value;
}

Status KeyValueFileStorage::Delete(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (!db_) return Fail(ClosedError());
  StatementUse use(delete_.get());
  sqlite3_bind_text(use.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  return Run(use.get(), "could not delete app data");
}

Status KeyValueFileStorage::DeleteAll() {
  std::lock_guard lock(mutex_);
  if (!db_) return Fail(ClosedError());
  StatementUse use(delete_all_.get());
  return Run(use.get(), "could not delete app data");
}

Status KeyValueFileStorage::Close() {
  std::lock_guard lock(mutex_);
  read_.reset();
  write_.reset();
  delete_.reset();
  delete_all_.reset();
  if (db_ && sqlite3_close(db_.get()) != SQLITE_OK) {
    Error error = SqliteError(db_.get(), "could not close app data");
    return Fail(error);
  }
  db_.release();
  return {};
}

}  // namespace pellar::storage

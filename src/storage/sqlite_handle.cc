/*
 * Thin wrappers that turn SQLite return codes into Error values. The connection and statements are
 * returned in unique_ptrs whose deleter closes or finalizes them.
 */
#include "storage/sqlite_handle.h"

namespace pellar::storage {

Error SqliteError(sqlite3* db, std::string_view context) {
  // sqlite3_open_v2 leaves the handle null only when it could not allocate a connection, hence
  // "out of memory".
  return Error(std::string(context) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

Result<SqliteDb> OpenSqlite(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // Wrapped before rc is checked: a failed open can still yield a handle that must be closed. The
  // message is read from it before db releases it on return.
  SqliteDb db(raw);
  if (rc != SQLITE_OK) return Fail(SqliteError(raw, "open"));
  return db;
}

Status ExecSql(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is copied into the Error before sqlite3_free releases it.
    Error error(message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return Fail(std::move(error));
  }
  return {};
}

Result<SqliteStatement> PrepareSql(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  // A length of -1 reads the SQL up to its terminator. PERSISTENT tells SQLite the statement will
  // be reused many times.
  if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
      SQLITE_OK)
    return Fail(SqliteError(db, "prepare"));
  return SqliteStatement(raw);
}

}  // namespace pellar::storage

#pragma once
// One SQLite connection (RAII owner of sqlite3*).

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "lib/errors/error.h"
#include "lib/sqlite/statement.h"

namespace pellar::sqlite {

class Database {
 public:
  // Opens (and creates when missing) the file for reading and writing, with a private cache.
  static Result<Database> Open(const std::filesystem::path& path);

  Database() = default;
  Database(Database&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() { sqlite3_close_v2(db_); }

  sqlite3* get() const { return db_; }

  // How long a statement waits for a lock held by another connection before "database is locked".
  Status SetBusyTimeout(std::chrono::milliseconds timeout);
  // Runs one or more statements that take no parameters.
  Status Exec(std::string_view sql);
  Result<Statement> Prepare(std::string_view sql);

  // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
  int64_t Changes() const { return sqlite3_changes64(db_); }
  int64_t LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
  // The most parameters one statement may have.
  int MaxVariables() const { return sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1); }
  bool InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}

  sqlite3* db_ = nullptr;
};

// The SQL text of an identifier between double quotes, inner quotes doubled: tracks -> "tracks".
std::string QuoteIdentifier(std::string_view name);

}  // namespace pellar::sqlite

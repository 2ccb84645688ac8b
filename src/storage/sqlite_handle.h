#pragma once
// A minimal RAII owner of one SQLite connection and its prepared statements, for the
// key-value store only. The library database has its own driver; this stays small.

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::storage {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteCloser>;

// Opens (creating when missing) the database file.
Result<SqliteDb> OpenSqlite(const std::filesystem::path& path);
Status ExecSql(sqlite3* db, const std::string& sql);
Result<SqliteStatement> PrepareSql(sqlite3* db, const std::string& sql);
// The connection's last error as "context: message".
Error SqliteError(sqlite3* db, std::string_view context);

// Resets a statement and clears its bindings when it goes out of scope.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~StatementUse() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace pellar::storage

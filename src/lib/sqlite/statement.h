#pragma once
// One prepared statement (RAII owner of sqlite3_stmt): bind, step, read columns, reset.

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::sqlite {

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  std::string_view sql() const { return sqlite3_sql(stmt_); }

  // Parameters are numbered from 1. Texts and blobs are copied by SQLite only when `copy` is set;
  // otherwise they must stay alive until the statement is reset.
  Status BindNull(int index);
  Status BindInt64(int index, int64_t value);
  Status BindDouble(int index, double value);
  Status BindText(int index, std::string_view value, bool copy = false);
  Status BindBlob(int index, std::string_view value, bool copy = false);
  int ParameterCount() const { return sqlite3_bind_parameter_count(stmt_); }

  // Runs to the next row: true when a row is ready, false when the statement is done.
  Result<bool> Step();
  // Runs a statement that gives no rows (or ignores them) to its end.
  Status Run();
  // Ready to run again with new bindings; the bound values are cleared.
  void Reset();

  // Columns are numbered from 0; valid after Step gave true.
  int ColumnCount() const { return sqlite3_column_count(stmt_); }
  std::string_view ColumnName(int column) const { return sqlite3_column_name(stmt_, column); }
  int ColumnType(int column) const { return sqlite3_column_type(stmt_, column); }
  int64_t ColumnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }
  double ColumnDouble(int column) const { return sqlite3_column_double(stmt_, column); }
  std::string_view ColumnText(int column) const;
  std::string_view ColumnBlob(int column) const;

 private:
  Status Checked(int rc);

  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace pellar::sqlite

/*
 * Wraps one prepared statement for binding, stepping and reading columns, turning each failure
 * into an Error through the statement's own connection. Step reports a row as true and completion
 * as false; Run steps until done; Reset makes the statement ready to run again and clears its
 * bindings.
 */
#include "lib/sqlite/statement.h"

#include <utility>

#include "lib/sqlite/error.h"

namespace pellar::sqlite {

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held before is finalized first; finalizing a null statement does nothing.
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

// The connection is found from the statement, so the error carries that connection's message.
Status Statement::Checked(int rc) { return Check(sqlite3_db_handle(stmt_), rc); }

Status Statement::BindNull(int index) { return Checked(sqlite3_bind_null(stmt_, index)); }

Status Statement::BindInt64(int index, int64_t value) {
  return Checked(sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::BindDouble(int index, double value) {
  return Checked(sqlite3_bind_double(stmt_, index, value));
}

Status Statement::BindText(int index, std::string_view value, bool copy) {
  return Checked(sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                                     copy ? SQLITE_TRANSIENT : SQLITE_STATIC, SQLITE_UTF8));
}

Status Statement::BindBlob(int index, std::string_view value, bool copy) {
  return Checked(sqlite3_bind_blob64(stmt_, index, value.data(), value.size(),
                                     copy ? SQLITE_TRANSIENT : SQLITE_STATIC));
}

Result<bool> Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(ErrorOf(sqlite3_db_handle(stmt_), rc));
}

Status Statement::Run() {
  for (;;) {
    auto row = Step();
    // Any error ends the loop, and the rows stepped past are dropped.
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

void Statement::Reset() {
  // Resetting keeps the bindings; clearing them sets every parameter back to NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string_view Statement::ColumnText(int column) const {
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // A NULL column gives a null pointer and zero bytes, so the view points at an empty literal
  // instead; the text is fetched before the byte count, so the count is that of the text form.
  return {text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::string_view Statement::ColumnBlob(int column) const {
  auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  return {data ? data : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
}

}  // namespace pellar::sqlite

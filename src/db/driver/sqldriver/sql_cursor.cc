/*
 * Streams one query's rows: the constructor prepares and binds the statement, and keeps the
 * connection only when both succeed. Next steps the statement and closes the cursor after the last
 * row. Decode reads the current row into a record. Any failure stays in error_ for Err.
 */
#include "db/driver/sqldriver/sql_cursor.h"

#include "db/driver/sqldriver/statement_log.h"
#include "db/schema/table.h"

namespace pellar::driver::sqldriver {

SqlCursor::SqlCursor(ConnectionLease connection, Sql sql, std::chrono::milliseconds slow_threshold)
    : sql_(std::move(sql)),
      started_(std::chrono::steady_clock::now()),
      slow_threshold_(slow_threshold) {
  auto stmt = connection->Prepare(sql_.text);
  if (!stmt) {
    error_ = stmt.error();
    LogFailure(sql_.text, *error_);
    return;
  }
  if (auto bound = BindAll(**stmt, sql_.args); !bound) {
    error_ = bound.error();
    return;
  }
  // Taken only after binding succeeded, so a cursor that failed gives its connection lease back
  // when the constructor returns.
  connection_.emplace(std::move(connection));
  stmt_.emplace(std::move(*stmt));
}

bool SqlCursor::Next() {
  has_row_ = false;
  if (!stmt_ || error_) return false;
  auto row = (*stmt_)->Step();
  if (!row) {
    error_ = row.error();
    LogFailure(sql_.text, *error_);
  } else if (!*row) {
    (void)Close();
  } else {
    has_row_ = true;
  }
  return has_row_;
}

Status SqlCursor::Decode(Record& record) {
  if (!has_row_) return Fail("no current row to decode");
  // The reader is rebuilt only when the record type changes between calls.
  if (decoded_type_ != record.GetDescriptor()) {
    auto table = schema::Describe(*record.GetDescriptor());
    if (!table) return Fail(table.error());
    reader_.emplace(**stmt_, **table);
    decoded_type_ = record.GetDescriptor();
  }
  return reader_->Decode(**stmt_, record);
}

Status SqlCursor::Err() const {
  if (error_) return std::unexpected(*error_);
  return {};
}

Status SqlCursor::Close() {
  if (!stmt_) return {};
  // Times the whole cursor, from construction to close.
  LogIfSlow(sql_.text, started_, slow_threshold_);
  has_row_ = false;
  // The statement goes back before the connection it was prepared on.
  stmt_.reset();
  connection_.reset();
  return {};
}

}  // namespace pellar::driver::sqldriver

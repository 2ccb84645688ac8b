#pragma once
// SqlCursor: the rows of one query, read one at a time. It keeps its connection until closed.

#include <chrono>
#include <optional>

#include "db/driver/driver.h"
#include "db/driver/sqldriver/pool.h"
#include "db/driver/sqldriver/rows.h"
#include "db/driver/sqldriver/statements.h"

namespace pellar::driver::sqldriver {

class SqlCursor final : public Cursor {
 public:
  // A cursor over a query that could not run: Next gives false, Err the error.
  explicit SqlCursor(Error error) : error_(std::move(error)) {}
  // Prepares and binds the statement on the connection; a failure is held as Err.
  SqlCursor(ConnectionLease connection, Sql sql, std::chrono::milliseconds slow_threshold);
  ~SqlCursor() override { (void)Close(); }

  Status Close() override;
  Status Decode(Record& record) override;
  Status Err() const override;
  bool Next() override;

 private:
  std::optional<ConnectionLease> connection_;
  std::optional<StatementLease> stmt_;
  Sql sql_;  // the bound texts live here while the statement runs
  std::optional<Error> error_;
  bool has_row_ = false;
  std::chrono::steady_clock::time_point started_;
  std::chrono::milliseconds slow_threshold_{0};
  const google::protobuf::Descriptor* decoded_type_ = nullptr;
  std::optional<RowReader> reader_;
};

}  // namespace pellar::driver::sqldriver

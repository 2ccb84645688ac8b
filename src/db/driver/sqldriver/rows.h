#pragma once
// Moving values between statements and records: binding placeholders, reading result columns
// into records by column name.

#include <vector>

#include <google/protobuf/message.h>

#include "db/driver/value.h"
#include "db/schema/cells.h"
#include "db/schema/table.h"
#include "db/schema/value.h"
#include "lib/errors/error.h"
#include "lib/sqlite/statement.h"

namespace pellar::driver::sqldriver {

// Texts are bound without a copy: the values must outlive the statement's run.
Status BindValue(sqlite::Statement& stmt, int index, const Value& value);
Status BindCell(sqlite::Statement& stmt, int index, const schema::Value& cell);
// Binds the record's value of the column. Texts and blobs are bound in place (the record must
// outlive the run); other values go through `scratch`, which must outlive it too.
Status BindColumn(sqlite::Statement& stmt, int index, const google::protobuf::Message& record,
                  const schema::Column& column, std::vector<schema::Value>& scratch);
// Binds the values to the placeholders 1, 2, ...
Status BindAll(sqlite::Statement& stmt, const std::vector<Value>& values);

schema::Value ReadCell(const sqlite::Statement& stmt, int column);

// The current row of a statement, read in place.
class StatementCells final : public schema::Cells {
 public:
  explicit StatementCells(const sqlite::Statement& stmt) : stmt_(stmt) {}
  int Count() const override { return stmt_.ColumnCount(); }
  std::string_view Name(int column) const override { return stmt_.ColumnName(column); }
  Kind KindOf(int column) const override;
  int64_t Integer(int column) const override { return stmt_.ColumnInt64(column); }
  double Real(int column) const override { return stmt_.ColumnDouble(column); }
  std::string_view Bytes(int column) const override;

 private:
  const sqlite::Statement& stmt_;
};

// Fills records of one table from the rows of one statement: each result column goes to the
// table column of the same name; columns the table does not have are skipped.
class RowReader {
 public:
  RowReader(const sqlite::Statement& stmt, const schema::TableDescription& table);
  Status Decode(const sqlite::Statement& stmt, google::protobuf::Message& record) const;

 private:
  std::vector<const schema::Column*> columns_;  // per result column, null when unknown
};

}  // namespace pellar::driver::sqldriver

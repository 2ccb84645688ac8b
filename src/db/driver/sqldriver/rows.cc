/*
 * Moves values between SQLite statements and records. One visitor, Binder, maps each variant
 * alternative to its bind call for both BindValue and BindCell; BindColumn binds a record field,
 * in place for text and blob. StatementCells exposes the current row as schema::Cells, and
 * RowReader matches result columns to table columns once per statement, so that Decode can fill
 * each record without looking names up again.
 */
#include "db/driver/sqldriver/rows.h"

#include "db/schema/columns.h"

namespace pellar::driver::sqldriver {

namespace {

// Binds one value of either kind of variant (query values and column values).
struct Binder {
  // The visitor holds a reference and the placeholder index, so one Binder binds exactly one
  // value.
  sqlite::Statement& stmt;
  int index;
  Status operator()(std::monostate) const { return stmt.BindNull(index); }
  Status operator()(int64_t number) const { return stmt.BindInt64(index, number); }
  Status operator()(double number) const { return stmt.BindDouble(index, number); }
  Status operator()(const std::string& text) const { return stmt.BindText(index, text); }
  Status operator()(const schema::Blob& blob) const { return stmt.BindBlob(index, blob.bytes); }
  // One placeholder cannot take a list, so binding one fails with kInvalidArgument.
  Status operator()(const Value::List&) const {
    return Fail("a list value is only accepted by IN and NOT IN", ErrorCode::kInvalidArgument);
  }
};

}  // namespace

Status BindValue(sqlite::Statement& stmt, int index, const Value& value) {
  return std::visit(Binder{stmt, index}, value.data());
}

Status BindCell(sqlite::Statement& stmt, int index, const schema::Value& cell) {
  return std::visit(Binder{stmt, index}, cell);
}

Status BindColumn(sqlite::Statement& stmt, int index, const google::protobuf::Message& record,
                  const schema::Column& column, std::vector<schema::Value>& scratch) {
  if (column.kind == schema::ColumnKind::kText || column.kind == schema::ColumnKind::kBlob) {
    std::string unused;
    const std::string& bytes =
        record.GetReflection()->GetStringReference(record, column.field, &unused);
    if (&bytes == &unused) return BindCell(stmt, index, schema::Get(record, column));
    return column.kind == schema::ColumnKind::kText ? stmt.BindText(index, bytes)
                                                    : stmt.BindBlob(index, bytes);
  }
  // scratch never reallocates while bound: the caller reserves it for every column.
  return BindCell(stmt, index, scratch.emplace_back(schema::Get(record, column)));
}

Status BindAll(sqlite::Statement& stmt, const std::vector<Value>& values) {
  // Placeholders count from 1, so values[0] goes to ?1. The first failed bind stops the loop, and
  // earlier bindings remain on the statement.
  for (size_t i = 0; i < values.size(); ++i) {
    if (auto status = BindValue(stmt, static_cast<int>(i) + 1, values[i]); !status) return status;
  }
  return {};
}

schema::Value ReadCell(const sqlite::Statement& stmt, int column) {
  // Copy takes the cell out of the row, so the value survives the statement's next step.
  return StatementCells(stmt).Copy(column);
}

schema::Cells::Kind StatementCells::KindOf(int column) const {
  // Any other type, SQLITE_NULL included, reads as kNull.
  switch (stmt_.ColumnType(column)) {
    case SQLITE_INTEGER:
      return Kind::kInteger;
    case SQLITE_FLOAT:
      return Kind::kReal;
    case SQLITE_TEXT:
      return Kind::kText;
    case SQLITE_BLOB:
      return Kind::kBlob;
    default:
      return Kind::kNull;
  }
}

std::string_view StatementCells::Bytes(int column) const {
  // Blobs go through ColumnBlob; every other type is read as text.
  return stmt_.ColumnType(column) == SQLITE_BLOB ? stmt_.ColumnBlob(column)
                                                 : stmt_.ColumnText(column);
}

RowReader::RowReader(const sqlite::Statement& stmt, const schema::TableDescription& table) {
  // Result columns the table lacks, such as COUNT(*), keep a null entry, so positions still line
  // up with result indexes.
  columns_.reserve(stmt.ColumnCount());
  for (int i = 0; i < stmt.ColumnCount(); ++i) columns_.push_back(table.Find(stmt.ColumnName(i)));
}

Status RowReader::Decode(const sqlite::Statement& stmt, google::protobuf::Message& record) const {
  // Position i must match the layout of the statement given to the constructor. A failed Set stops
  // decoding and leaves the record partly filled.
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i] == nullptr) continue;
    if (auto status = schema::Set(record, *columns_[i], ReadCell(stmt, static_cast<int>(i)));
        !status) {
      return status;
    }
  }
  return {};
}

}  // namespace pellar::driver::sqldriver

#pragma once
// The table form of a protocol-buffer message, read from its descriptor and the options of
// "db/schema/options.proto": the table's name and, in field order, one column per stored field.
// Storage drivers create tables and move values between rows and messages through it, without
// knowing the messages.

#include <google/protobuf/descriptor.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/errors/error.h"

namespace pellar::schema {

// How a column's values are formed (see columns.h).
enum class ColumnKind {
  kInteger,   // integer and enum fields, held as int64 (uint64 keeps its bits)
  kReal,      // double and float fields
  kText,      // string fields
  kBlob,      // bytes fields
  kBoolean,   // bool fields: 1 or 0
  kObjectId,  // ObjectId: its 24 hexadecimal digits
  kFlag,      // ConvertibleBoolean: 1 or 0
};

struct Column {
  std::string name;
  // Declared type: "integer", "real", "text", "blob", "numeric", or the field's column_type.
  std::string type;
  bool primary_key = false;  // the column named "id"
  // The name of the column's own single-column index; empty when it has none.
  std::string index;
  ColumnKind kind = ColumnKind::kText;
  bool null_when_absent = false;  // an identifier without bytes is NULL, not ""
  const google::protobuf::FieldDescriptor* field = nullptr;
};

// An index over several columns (a column's own index is its Column::index).
struct Index {
  std::string name;
  std::vector<std::string> columns;  // in the index's order
};

struct TableDescription {
  std::string name;
  const google::protobuf::Descriptor* message = nullptr;
  std::vector<Column> columns;  // in field order
  const Column* key = nullptr;  // the primary key column, when the table has one
  bool auto_key = false;        // an integer key that the database assigns on insert
  std::vector<Index> indexes;   // of several columns, from the message's index options

  // The column of that name, or null.
  const Column* Find(std::string_view column) const;

  std::unordered_map<std::string_view, const Column*> by_name;
};

// The table form of a message type; described once and kept for the life of the process.
// Fails when the message has no table option or a stored field has no column form.
Result<const TableDescription*> Describe(const google::protobuf::Descriptor& message);

// "normalizedName" -> "normalized_name".
std::string SnakeCase(std::string_view name);

}  // namespace pellar::schema

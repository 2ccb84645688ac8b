#pragma once
// The SQL text of each driver operation, with the values bound to its placeholders in order.
// Every table and column name is double-quoted; names that reach SQL from a query are checked
// against the known columns first.

#include <span>
#include <string>
#include <vector>

#include "db/driver/query.h"
#include "db/driver/sqldriver/names.h"
#include "db/driver/value.h"
#include "db/schema/table.h"
#include "lib/errors/error.h"

namespace pellar::driver::sqldriver {

struct Sql {
  std::string text;
  std::vector<Value> args;
};

using ColumnSet = std::vector<const schema::Column*>;

// The columns a statement reads or writes: every column of the table except the omitted ones.
ColumnSet ColumnsWithout(const schema::TableDescription& table,
                         const std::vector<std::string>& omit);

// SELECT of the query's selects (or the table's columns) with its joins, condition, order and
// page; `first_only` reads at most one row.
Result<Sql> SelectStatement(const schema::TableDescription& table, const Querier* query,
                            const ColumnCatalog& catalog, bool first_only = false);
// SELECT count(*) with the query's joins and condition only.
Result<Sql> CountStatement(const schema::TableDescription& table, const Querier* query,
                           const ColumnCatalog& catalog);
// " WHERE ..." of the query's condition and, when `key` is not null, the key; an error when
// there is neither (a statement that would touch every row by mistake).
Result<Sql> TargetedWhere(const schema::TableDescription& table, const Querier* query,
                          const ColumnCatalog& catalog, const Value& key);
// INSERT of `rows` rows of the columns; with `upsert`, a row whose key exists updates the
// written columns (except the key) instead, or is left alone when no column is left to set.
std::string InsertStatement(const schema::TableDescription& table, const ColumnSet& columns,
                            size_t rows, bool upsert);
// UPDATE of every column except the key on the row with the key.
std::string UpdateByKeyStatement(const schema::TableDescription& table);
// SELECT of every column of the row with the key.
std::string GetStatement(const schema::TableDescription& table);

// Raw SQL with each "?" whose argument is a list expanded to one placeholder per element (an
// empty list to NULL); "?" inside quotes and comments are left alone.
Result<Sql> ExpandRaw(std::string_view sql, const std::vector<Value>& args);

}  // namespace pellar::driver::sqldriver

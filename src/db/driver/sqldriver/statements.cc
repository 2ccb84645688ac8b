/*
 * Builds the SQL text and the ordered bound values for the driver's reads and writes.
 * SelectStatement and CountStatement share AppendFrom, which adds the table, the query's joins and
 * its condition. As a result, the values of select expressions, joins, the WHERE clause and the
 * page land in args in the same order as their placeholders in the text. TargetedWhere yields only
 * a " WHERE ..." fragment for a caller to append to its own statement, and it refuses one that
 * would match every row. InsertStatement, UpdateByKeyStatement and GetStatement build fixed texts
 * from the table description alone, while ExpandRaw rewrites caller-written SQL so each list
 * argument gets one placeholder per element.
 */
#include "db/driver/sqldriver/statements.h"

#include <algorithm>

#include "db/driver/sqldriver/condition.h"
#include "lib/sqlite/database.h"

namespace pellar::driver::sqldriver {

namespace {

using sqlite::QuoteIdentifier;

// Both names are quoted, e.g. table albums and column name give "albums"."name"; used where a join
// could make a bare column name ambiguous.
std::string Qualified(const schema::TableDescription& table, const schema::Column& column) {
  return QuoteIdentifier(table.name) + "." + QuoteIdentifier(column.name);
}

// Appends in order; placeholder order in the text depends on callers appending args exactly when
// they append the matching text.
void AppendArgs(std::vector<Value>& to, const std::vector<Value>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// FROM, joins and WHERE, shared by SELECT and count.
Status AppendFrom(const schema::TableDescription& table, const Querier* query,
                  const ColumnCatalog& catalog, Sql& sql) {
  sql.text += " FROM " + QuoteIdentifier(table.name);
  // With no query there are no joins and no condition, so the statement covers the whole table.
  if (query == nullptr) return {};
  // Join texts go in verbatim, and their values are appended before the condition's because the
  // joins come before WHERE in the text.
  for (const Join& join : query->Joins()) {
    sql.text += " " + join.query;
    AppendArgs(sql.args, join.args);
  }
  auto condition = BuildCondition(query->Where(), table.name, catalog);
  if (!condition) return Fail(condition.error());
  // An empty condition adds no WHERE clause; its values are still appended so the count of values
  // always follows whatever BuildCondition returned.
  if (!condition->text.empty()) sql.text += " WHERE " + condition->text;
  AppendArgs(sql.args, condition->values);
  return {};
}

}  // namespace

ColumnSet ColumnsWithout(const schema::TableDescription& table,
                         const std::vector<std::string>& omit) {
  // Holds pointers into table.columns in table order, valid only while that description lives
  // unchanged; omitted names that match no column have no effect.
  ColumnSet columns;
  columns.reserve(table.columns.size());
  for (const schema::Column& column : table.columns) {
    if (std::ranges::find(omit, column.name) == omit.end()) columns.push_back(&column);
  }
  return columns;
}

Result<Sql> SelectStatement(const schema::TableDescription& table, const Querier* query,
                            const ColumnCatalog& catalog, bool first_only) {
  Sql sql{"SELECT ", {}};
  // Explicit selects are used as written and their values go in first, since the select list
  // precedes FROM.
  if (query != nullptr && !query->Selects().empty()) {
    for (size_t i = 0; i < query->Selects().size(); ++i) {
      const Select& select = query->Selects()[i];
      if (i > 0) sql.text += ", ";
      sql.text += select.query;
      AppendArgs(sql.args, select.args);
    }
  } else {
    // A static empty list lets ColumnsWithout take a reference when there is no query.
    static const std::vector<std::string> kNone;
    // With any join, each column is qualified with the table name so a same-named column of a
    // joined table cannot make it ambiguous.
    bool joined = query != nullptr && !query->Joins().empty();
    ColumnSet columns = ColumnsWithout(table, query != nullptr ? query->Omit() : kNone);
    // If every column was omitted, "SELECT  FROM" would be invalid SQL, so this fails instead.
    if (columns.empty()) return Fail("no column left to read from " + table.name);
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) sql.text += ", ";
      sql.text += joined ? Qualified(table, *columns[i]) : QuoteIdentifier(columns[i]->name);
    }
  }
  if (auto status = AppendFrom(table, query, catalog, sql); !status) return Fail(status.error());
  // Without a query there is no order or page; first_only still caps the read with a literal LIMIT
  // 1.
  if (query == nullptr) {
    if (first_only) sql.text += " LIMIT 1";
    return sql;
  }
  // Each order term is resolved against the catalog by OrderTerm; the first brings " ORDER BY",
  // the rest a comma.
  for (size_t i = 0; i < query->Order().size(); ++i) {
    auto term = OrderTerm(query->Order()[i], table.name, catalog);
    if (!term) return Fail(term.error());
    sql.text += i == 0 ? " ORDER BY " : ", ";
    sql.text += *term;
  }
  // SQLite accepts OFFSET only after a LIMIT, and a negative limit means no upper bound. So limit
  // 0 with offset 20 gives "LIMIT ? OFFSET ?" bound to -1 and 20, and first_only with offset 5
  // gives LIMIT 1 OFFSET 5.
  int64_t limit = first_only ? 1 : query->Limit();
  if (limit > 0 || query->Offset() > 0) {
    sql.text += " LIMIT ?";
    sql.args.push_back(limit > 0 ? limit : int64_t{-1});
  }
  if (query->Offset() > 0) {
    sql.text += " OFFSET ?";
    sql.args.push_back(query->Offset());
  }
  return sql;
}

Result<Sql> CountStatement(const schema::TableDescription& table, const Querier* query,
                           const ColumnCatalog& catalog) {
  // Uses the same FROM, joins and WHERE as a select, but ignores selects, order and page.
  Sql sql{"SELECT count(*)", {}};
  if (auto status = AppendFrom(table, query, catalog, sql); !status) return Fail(status.error());
  return sql;
}

Result<Sql> TargetedWhere(const schema::TableDescription& table, const Querier* query,
                          const ColumnCatalog& catalog, const Value& key) {
  Sql sql;
  if (query != nullptr) {
    auto condition = BuildCondition(query->Where(), table.name, catalog);
    if (!condition) return Fail(condition.error());
    // The parentheses keep an OR in the condition from binding past the key test, e.g. "(a = ? OR
    // b = ?) AND "t"."id" = ?".
    if (!condition->text.empty()) sql.text = "(" + condition->text + ")";
    // The condition's values come first and the key's value last, matching their order in the
    // text.
    sql.args = std::move(condition->values);
  }
  // A key value is ignored when the table has no key column.
  if (!key.is_null() && table.key != nullptr) {
    if (!sql.text.empty()) sql.text += " AND ";
    sql.text += Qualified(table, *table.key) + " = ?";
    sql.args.push_back(key);
  }
  // Neither a condition nor a usable key is an error with kInvalidArgument, not a statement that
  // changes every row.
  if (sql.text.empty()) {
    return Fail("refusing to change every row of " + table.name + ": no condition and no key",
                ErrorCode::kInvalidArgument);
  }
  // The leading space and WHERE let the caller append the fragment directly after its own text.
  sql.text = " WHERE " + sql.text;
  return sql;
}

std::string InsertStatement(const schema::TableDescription& table, const ColumnSet& columns,
                            size_t rows, bool upsert) {
  // Column names and a single row of placeholders are built together, one "?" per column in the
  // order of columns. For example, 3 columns and 2 rows give "(?, ?, ?), (?, ?, ?)", so values
  // must be bound row by row in that column order.
  std::string names, row = "(";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) {
      names += ", ";
      row += ", ";
    }
    names += QuoteIdentifier(columns[i]->name);
    row += "?";
  }
  row += ")";
  std::string sql = "INSERT INTO " + QuoteIdentifier(table.name) + " (" + names + ") VALUES ";
  // A size estimate only: each row plus its ", " separator, plus room for the conflict clause.
  sql.reserve(sql.size() + rows * (row.size() + 2) + 64);
  for (size_t i = 0; i < rows; ++i) {
    if (i > 0) sql += ", ";
    sql += row;
  }
  // Without a key column there is no conflict target, so an upsert becomes a plain insert.
  if (!upsert || table.key == nullptr) return sql;
  std::string sets;
  for (const schema::Column* column : columns) {
    // Key columns are not set; "excluded.x" names the value that the failed insert tried to write.
    if (column->primary_key) continue;
    if (!sets.empty()) sets += ", ";
    std::string name = QuoteIdentifier(column->name);
    sets += name + " = excluded." + name;
  }
  sql += " ON CONFLICT (" + QuoteIdentifier(table.key->name) + ") ";
  // When only key columns were written, a conflicting row is left unchanged.
  sql += sets.empty() ? "DO NOTHING" : "DO UPDATE SET " + sets;
  return sql;
}

// The bound values must be every non-key column in table order, then the key last. table.key is
// dereferenced, so the table must have one.
std::string UpdateByKeyStatement(const schema::TableDescription& table) {
  std::string sql = "UPDATE " + QuoteIdentifier(table.name) + " SET ";
  bool first = true;
  for (const schema::Column& column : table.columns) {
    if (column.primary_key) continue;
    if (!first) sql += ", ";
    first = false;
    sql += QuoteIdentifier(column.name) + " = ?";
  }
  return sql + " WHERE " + QuoteIdentifier(table.key->name) + " = ?";
}

// Reads every column in table order; LIMIT 1 yields at most one row, and like the update it needs
// table.key to be set.
std::string GetStatement(const schema::TableDescription& table) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += QuoteIdentifier(table.columns[i].name);
  }
  std::string key = QuoteIdentifier(table.key->name);
  return sql + " FROM " + QuoteIdentifier(table.name) + " WHERE " + key + " = ? ORDER BY " + key +
         " LIMIT 1";
}

Result<Sql> ExpandRaw(std::string_view text, const std::vector<Value>& args) {
  Sql sql;
  sql.text.reserve(text.size());
  // Index of the next argument, advanced once per placeholder outside quotes and comments.
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Quoted text is copied unchanged up to and including its closing character, so a "?" inside
    // it is not counted. An unclosed quote copies the rest of the text.
    if (c == '\'' || c == '"' || c == '`' || c == '[') {  // a literal or quoted name
      char close = c == '[' ? ']' : c;
      size_t end = text.find(close, i + 1);
      if (end == std::string_view::npos) end = text.size() - 1;
      sql.text.append(text.substr(i, end - i + 1));
      i = end;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      size_t end = text.find('\n', i);
      if (end == std::string_view::npos) end = text.size() - 1;
      sql.text.append(text.substr(i, end - i + 1));
      i = end;
    } else if (c == '?') {
      if (next >= args.size()) return Fail("more placeholders than arguments in raw SQL");
      const Value& arg = args[next++];
      // An empty list becomes the literal NULL with no bound value, so "id IN (?)" reads "id IN
      // (NULL)", which matches no row.
      if (arg.is_list() && arg.list()->empty()) {
        sql.text += "NULL";
      } else {
        // AppendPlaceholders writes the placeholders for arg into the text and its values into
        // args.
        AppendPlaceholders(arg, sql.text, sql.args);
      }
    } else {
      sql.text += c;
    }
  }
  // Placeholders and arguments must match one for one in both directions.
  if (next != args.size()) return Fail("more arguments than placeholders in raw SQL");
  return sql;
}

}  // namespace pellar::driver::sqldriver

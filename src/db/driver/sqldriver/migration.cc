// CreateTable: a new table with every column and index, or an existing one brought up to the
// record type: missing columns added, a column whose declared definition differs redefined by
// rebuilding the table with its rows copied (SQLite cannot change a column), no column removed.

#include <cctype>
#include <string>
#include <vector>

#include "db/driver/sqldriver/sql_driver.h"
#include "lib/sqlite/database.h"

namespace pellar::driver::sqldriver {

namespace {

using sqlite::QuoteIdentifier;

struct ExistingColumn {
  std::string name;
  std::string type;
  bool primary_key = false;
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string Definition(const schema::TableDescription& table, const schema::Column& column) {
  std::string definition = QuoteIdentifier(column.name) + " " + column.type;
  if (column.primary_key) {
    definition += table.auto_key ? " PRIMARY KEY AUTOINCREMENT" : " PRIMARY KEY";
  }
  return definition;
}

bool SameDefinition(const schema::Column& wanted, const ExistingColumn& existing) {
  return Lower(wanted.type) == Lower(existing.type) && wanted.primary_key == existing.primary_key;
}

}  // namespace

Status SqlDriver::Migrate(Connection& connection, const schema::TableDescription& table) const {
  const std::string name = QuoteIdentifier(table.name);
  std::vector<ExistingColumn> existing;
  Status read = Run(connection, Sql{"PRAGMA table_info(" + name + ")", {}},
                    [&](const sqlite::Statement& row) -> Status {
                      existing.push_back({std::string(row.ColumnText(1)),
                                          std::string(row.ColumnText(2)), row.ColumnInt64(5) > 0});
                      return {};
                    });
  if (!read) return read;

  auto find_existing = [&](std::string_view column) -> const ExistingColumn* {
    for (const ExistingColumn& e : existing) {
      if (Lower(e.name) == Lower(column)) return &e;
    }
    return nullptr;
  };

  if (existing.empty()) {
    std::string sql = "CREATE TABLE " + name + " (";
    for (size_t i = 0; i < table.columns.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += Definition(table, table.columns[i]);
    }
    if (auto created = Exec(connection, sql + ")"); !created) return created;
  } else {
    bool rebuild = false;
    std::vector<const schema::Column*> added;
    for (const schema::Column& column : table.columns) {
      const ExistingColumn* old = find_existing(column.name);
      if (old == nullptr) {
        if (column.primary_key) {
          rebuild = true;  // ALTER TABLE cannot add a key column
        } else {
          added.push_back(&column);
        }
      } else if (!SameDefinition(column, *old)) {
        rebuild = true;
      }
    }
    if (rebuild) {
      // The indexes go with the old table: keep their SQL to make them again.
      std::vector<std::string> indexes;
      Status listed = Run(connection,
                          Sql{"SELECT sql FROM sqlite_master WHERE type = 'index' AND "
                              "tbl_name = ? AND sql IS NOT NULL",
                              {table.name}},
                          [&](const sqlite::Statement& row) -> Status {
                            indexes.emplace_back(row.ColumnText(0));
                            return {};
                          });
      if (!listed) return listed;
      const std::string rebuilt = QuoteIdentifier(table.name + "__rebuilt");
      std::string create = "CREATE TABLE " + rebuilt + " (";
      std::string copied;  // the columns whose rows are copied
      for (size_t i = 0; i < table.columns.size(); ++i) {
        if (i > 0) create += ", ";
        create += Definition(table, table.columns[i]);
        if (find_existing(table.columns[i].name) != nullptr) {
          if (!copied.empty()) copied += ", ";
          copied += QuoteIdentifier(table.columns[i].name);
        }
      }
      for (const ExistingColumn& old : existing) {  // columns the record no longer has stay
        if (table.Find(old.name) != nullptr) continue;
        create += ", " + QuoteIdentifier(old.name) + (old.type.empty() ? "" : " " + old.type);
        if (!copied.empty()) copied += ", ";
        copied += QuoteIdentifier(old.name);
      }
      for (const std::string& sql :
           {create + ")",
            "INSERT INTO " + rebuilt + " (" + copied + ") SELECT " + copied + " FROM " + name,
            "DROP TABLE " + name, "ALTER TABLE " + rebuilt + " RENAME TO " + name}) {
        if (auto done = Exec(connection, sql); !done) return done;
      }
      for (const std::string& index : indexes) {
        if (auto done = Exec(connection, index); !done) return done;
      }
    } else {
      for (const schema::Column* column : added) {
        if (auto done = Exec(connection,
                             "ALTER TABLE " + name + " ADD COLUMN " + Definition(table, *column));
            !done) {
          return done;
        }
      }
    }
  }
  for (const schema::Column& column : table.columns) {
    if (column.index.empty()) continue;
    if (auto done = Exec(connection, "CREATE INDEX IF NOT EXISTS " + QuoteIdentifier(column.index) +
                                         " ON " + name + " (" + QuoteIdentifier(column.name) + ")");
        !done) {
      return done;
    }
  }
  for (const schema::Index& index : table.indexes) {
    std::string columns;
    for (const std::string& column : index.columns)
      columns += (columns.empty() ? "" : ", ") + QuoteIdentifier(column);
    if (auto done = Exec(connection, "CREATE INDEX IF NOT EXISTS " + QuoteIdentifier(index.name) +
                                         " ON " + name + " (" + columns + ")");
        !done) {
      return done;
    }
  }
  return AnalyzeWhenUnknown(connection, table);
}

// Without statistics the planner takes an index on a flag such as "isDeleted" for a selective
// one and sorts the whole table for a sorted page; a table with rows but no statistics is
// analysed once (about 0.2 s for 100,000 tracks), an empty one once it has grown, and
// "PRAGMA optimize" at close keeps them fresh.
Status SqlDriver::AnalyzeWhenUnknown(Connection& connection,
                                     const schema::TableDescription& table) const {
  bool known = false;
  Status looked =
      Run(connection,
          Sql{"SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE name = 'sqlite_stat1')", {}},
          [&](const sqlite::Statement& row) -> Status {
            known = row.ColumnInt64(0) != 0;
            return {};
          });
  if (!looked) return looked;
  if (known) {
    looked = Run(connection,
                 Sql{"SELECT EXISTS (SELECT 1 FROM sqlite_stat1 WHERE tbl = ?)", {table.name}},
                 [&](const sqlite::Statement& row) -> Status {
                   known = row.ColumnInt64(0) != 0;
                   return {};
                 });
    if (!looked) return looked;
  }
  if (known) return {};
  bool empty = true;
  looked = Run(connection,
               Sql{"SELECT NOT EXISTS (SELECT 1 FROM " + QuoteIdentifier(table.name) + ")", {}},
               [&](const sqlite::Statement& row) -> Status {
                 empty = row.ColumnInt64(0) != 0;
                 return {};
               });
  if (!looked) return looked;
  if (empty) {
    WatchGrowth(table);
    return {};
  }
  return Exec(connection, "ANALYZE " + QuoteIdentifier(table.name));
}

}  // namespace pellar::driver::sqldriver

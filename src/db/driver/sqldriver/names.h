#pragma once
// Column names and ordering terms that may come from outside (the interface's sort keys and
// filters) reach SQL only when they name a known column, always double-quoted.

#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::driver::sqldriver {

// Which columns exist, per table.
class ColumnCatalog {
 public:
  virtual ~ColumnCatalog() = default;
  virtual bool HasColumn(std::string_view table, std::string_view column) const = 0;
};

// "genreName" or "tracks.genreName" as "table"."column" ("table" being `table` when the name is
// unqualified); an error unless the catalog knows the column.
Result<std::string> QuotedColumn(std::string_view name, std::string_view table,
                                 const ColumnCatalog& catalog);

// An ordering term: a known column optionally followed by " asc" or " desc" (any letter case),
// as quoted SQL ("tracks"."dateAdded" DESC); an error for anything else.
Result<std::string> OrderTerm(std::string_view term, std::string_view table,
                              const ColumnCatalog& catalog);

}  // namespace pellar::driver::sqldriver

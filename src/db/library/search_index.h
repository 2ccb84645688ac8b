#pragma once
// The full-text indexes behind the lists' searches (search.h): for artists, albums, tracks and
// playlist items, an FTS5 table of trigrams with one row per live record (same rowid), holding
// lower-cased copies of the names its list searches. A track's row also holds its album's and
// artist's names, as its list joins them. Triggers on the library's tables keep the rows in
// step with every write, whichever way it comes (commands, imports, cloud pulls, deletes).

#include <cstdint>
#include <optional>
#include <string>

#include "db/driver/driver.h"
#include "lib/errors/error.h"

namespace pellar::library {

// The library's tables as they are before CreateTables brings them up to date. The indexes
// keep rowids, which a table rebuilt by the driver does not keep, and their triggers would
// stop the driver's rebuild: so the triggers go first, and the tables' definitions are kept to
// see afterwards which tables changed.
class SearchIndexes {
 public:
  // Drops the triggers and notes the tables' definitions.
  static Result<SearchIndexes> BeforeMigration(driver::Driver& driver);

  // Builds each index that is missing, defined otherwise than here, or over a table whose
  // definition changed, from the rows (a library file of an earlier version is indexed here),
  // then creates every trigger. One transaction.
  Status AfterMigration(driver::Driver& driver) const;

 private:
  std::vector<std::pair<std::string, std::string>> definitions_;  // name, sql
};

// How many live rows "live_counts" holds for `table` ("tracks"); nothing when it keeps none.
Result<std::optional<int64_t>> LiveRows(driver::Driver& driver, const std::string& table);

// Drops the indexes, their triggers and counts (the library's tables are dropped beside them).
Status DropSearchIndexes(driver::Driver& driver);

}  // namespace pellar::library

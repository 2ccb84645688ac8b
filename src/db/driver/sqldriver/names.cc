/*
 * Checks column names and ordering terms against a ColumnCatalog and turns them into quoted SQL.
 * QuotedColumn splits a qualified name at its dot, or else uses the given table, and fails with
 * kInvalidArgument unless the catalog knows the pair. OrderTerm trims the term, peels off a
 * trailing direction word and passes the rest to QuotedColumn.
 */
#include "db/driver/sqldriver/names.h"

#include <algorithm>
#include <cctype>

#include "lib/sqlite/database.h"

namespace pellar::driver::sqldriver {

namespace {

// Bytes are cast to unsigned char before isspace, so chars with the high bit set stay in range.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// ranges::equal compares lengths too, so "ascending" does not match "asc".
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

Result<std::string> QuotedColumn(std::string_view name, std::string_view table,
                                 const ColumnCatalog& catalog) {
  std::string_view column = name;
  // "-" is a column name of its own; only a dot inside the name qualifies it.
  if (auto dot = name.find('.'); dot != std::string_view::npos) {
    // find takes the first dot, so "a.b.c" becomes table "a" and column "b.c", which the catalog
    // then judges.
    table = name.substr(0, dot);
    column = name.substr(dot + 1);
  }
  if (table.empty() || column.empty() || !catalog.HasColumn(table, column)) {
    return Fail("unknown column \"" + std::string(name) + "\"", ErrorCode::kInvalidArgument);
  }
  return sqlite::QuoteIdentifier(table) + "." + sqlite::QuoteIdentifier(column);
}

Result<std::string> OrderTerm(std::string_view term, std::string_view table,
                              const ColumnCatalog& catalog) {
  std::string_view name = Trim(term);
  std::string_view direction;
  // Example: " dateAdded  DESC " trims to "dateAdded  DESC"; the last blank gives direction "DESC"
  // and name "dateAdded". After Trim the last character is never blank, so a found blank always
  // leaves a non-empty direction, and "date added" fails here.
  if (auto blank = name.find_last_of(" \t"); blank != std::string_view::npos) {
    direction = name.substr(blank + 1);
    name = Trim(name.substr(0, blank));
    if (!EqualsNoCase(direction, "asc") && !EqualsNoCase(direction, "desc")) {
      return Fail("invalid order term \"" + std::string(term) + "\"", ErrorCode::kInvalidArgument);
    }
  }
  auto column = QuotedColumn(name, table, catalog);
  if (!column) return Fail(column.error().wrap("invalid order term \"" + std::string(term) + "\""));
  // No direction, or "asc", appends nothing: SQL sorts ascending by default.
  if (EqualsNoCase(direction, "desc")) *column += " DESC";
  return column;
}

}  // namespace pellar::driver::sqldriver

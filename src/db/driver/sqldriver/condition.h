#pragma once
// The WHERE text of a list of query items and the values bound to it, in placeholder order.

#include <string>
#include <string_view>
#include <vector>

#include "db/driver/query_where.h"
#include "db/driver/sqldriver/names.h"
#include "lib/errors/error.h"

namespace pellar::driver::sqldriver {

struct Condition {
  std::string text;           // empty: no condition
  std::vector<Value> values;  // scalars only: lists are already expanded
};

// Items join in order, each by its connector, under SQL's precedence (AND before OR); a group is
// one parenthesised condition; an item with no field that is not a non-empty group adds nothing.
// IN and NOT IN take one placeholder per list element; an empty list matches no row for IN and
// every row for NOT IN. A LIKE text becomes a pattern: blanks turn into "%", "%" at both ends,
// and the text's own "%", "_" and "\" match literally (LIKE ... ESCAPE '\').
// Fields must name known columns of `table` (or qualified, of another known table).
Result<Condition> BuildCondition(const std::vector<QueryWhere>& items, std::string_view table,
                                 const ColumnCatalog& catalog);

// Appends "?" for a scalar, or "?, ?, ..." for a list (flattened into `values`); an empty list
// appends nothing.
void AppendPlaceholders(const Value& value, std::string& text, std::vector<Value>& values);

}  // namespace pellar::driver::sqldriver

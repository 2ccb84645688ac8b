#pragma once
// The description of a query that callers hand to a Driver: selects, joins, conditions, order,
// page and omitted columns. A Query is a plain value: copies are deep and independent.

#include <cstdint>
#include <string>
#include <vector>

#include "db/driver/query_where.h"
#include "db/driver/value.h"

namespace pellar::driver {

// One select expression or column with the values bound to its placeholders.
struct Select {
  std::string query;
  std::vector<Value> args;
};

// One whole join clause ("LEFT JOIN albums ON tracks.albumId = albums.id") with its values.
struct Join {
  std::string query;
  std::vector<Value> args;
};

// The read side of a query. Every Driver operation that takes a query takes a Querier; a null
// querier means no conditions and no other clauses.
class Querier {
 public:
  virtual ~Querier() = default;
  virtual const std::vector<Join>& Joins() const = 0;
  virtual int64_t Limit() const = 0;
  virtual int64_t Offset() const = 0;
  virtual const std::vector<std::string>& Omit() const = 0;
  virtual const std::vector<std::string>& Order() const = 0;
  virtual const std::vector<Select>& Selects() const = 0;
  virtual const std::vector<QueryWhere>& Where() const = 0;
};

class Query : public Querier {
 public:
  std::vector<Select> selects;     // none: every column of the table
  std::vector<Join> joins;         // in order
  std::vector<QueryWhere> where;   // the conditions
  int64_t offset = 0;              // 0 or less: none
  int64_t limit = 0;               // 0 or less: no limit
  std::vector<std::string> order;  // "normalizedName", "dateAdded desc", applied in order
  std::vector<std::string> omit;   // columns left out of the statement

  const std::vector<Join>& Joins() const override { return joins; }
  int64_t Limit() const override { return limit; }
  int64_t Offset() const override { return offset; }
  const std::vector<std::string>& Omit() const override { return omit; }
  const std::vector<std::string>& Order() const override { return order; }
  const std::vector<Select>& Selects() const override { return selects; }
  const std::vector<QueryWhere>& Where() const override { return where; }

  // Builders: each changes the query and returns it for chaining.
  Query& AddSelect(std::string expression, std::vector<Value> args = {});
  Query& AddJoin(std::string clause, std::vector<Value> args = {});
  Query& AppendWhere(std::vector<QueryWhere> items);
  Query& AppendOrder(std::string term);
  Query& AddOmit(std::string column);
  Query& SetLimit(int64_t n);
  Query& SetOffset(int64_t n);
  // A new query with the same fields; later changes to either do not show in the other.
  Query Copy() const { return *this; }
};

}  // namespace pellar::driver

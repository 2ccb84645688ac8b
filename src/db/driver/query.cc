/*
 * Builder methods of Query: each moves its argument into the matching public field and returns the
 * same query, so calls chain.
 */
#include "db/driver/query.h"

#include <iterator>

namespace pellar::driver {

// The args bind in order to the placeholders of `expression`.
Query& Query::AddSelect(std::string expression, std::vector<Value> args) {
  selects.push_back({std::move(expression), std::move(args)});
  return *this;
}

Query& Query::AddJoin(std::string clause, std::vector<Value> args) {
  joins.push_back({std::move(clause), std::move(args)});
  return *this;
}

// New items follow the existing conditions and join them by their own join_op; the items are
// moved, not copied.
Query& Query::AppendWhere(std::vector<QueryWhere> items) {
  where.insert(where.end(), std::make_move_iterator(items.begin()),
               std::make_move_iterator(items.end()));
  return *this;
}

Query& Query::AppendOrder(std::string term) {
  order.push_back(std::move(term));
  return *this;
}

Query& Query::AddOmit(std::string column) {
  omit.push_back(std::move(column));
  return *this;
}

Query& Query::SetLimit(int64_t n) {
  limit = n;
  return *this;
}

Query& Query::SetOffset(int64_t n) {
  offset = n;
  return *this;
}

}  // namespace pellar::driver

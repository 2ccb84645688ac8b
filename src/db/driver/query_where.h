#pragma once
// One item of a query's conditions: a condition, a parenthesised group of items, or nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "db/driver/value.h"

namespace pellar::driver {

// The comparison of one condition.
enum FieldOp : uint8_t {
  FieldOpEq = 0,     // =
  FieldOpNotEq = 1,  // !=
  FieldOpGt = 2,     // >
  FieldOpGte = 3,    // >=
  FieldOpLt = 4,     // <
  FieldOpLte = 5,    // <=
  FieldOpIn = 6,     // IN (list)
  FieldOpNotIn = 7,  // NOT IN (list)
  FieldOpLike = 8,   // LIKE, the text turned into a pattern
  FieldOpMatch = 9,  // MATCH
};

// How an item joins the items before it: OR for WhereItemOpOr, AND for every other value.
enum WhereItemOp : uint8_t {
  WhereItemOpAnd = 0,
  WhereItemOpOr = 1,
};

struct QueryWhere {
  // The column, optionally qualified with its table ("tracks.genreName"). Empty for a group
  // or for an item that adds nothing.
  std::string field;
  FieldOp op = FieldOpEq;
  // The value compared with (condition items).
  Value value;
  WhereItemOp join_op = WhereItemOpAnd;
  // The inner items of a group (read only when `field` is empty; an empty group adds nothing).
  std::vector<QueryWhere> group;

  bool is_condition() const { return !field.empty(); }
  bool is_group() const { return field.empty() && !group.empty(); }
};

// Shorthands for building conditions: Where("isDeleted", FieldOpEq, false),
// Group({...}, WhereItemOpOr).
inline QueryWhere Where(std::string field, FieldOp op, Value value,
                        WhereItemOp join = WhereItemOpAnd) {
  return QueryWhere{std::move(field), op, std::move(value), join, {}};
}
inline QueryWhere Group(std::vector<QueryWhere> items, WhereItemOp join = WhereItemOpAnd) {
  return QueryWhere{{}, FieldOpEq, {}, join, std::move(items)};
}

}  // namespace pellar::driver

/*
 * Turns query items into WHERE text and a flat list of bound values. Append walks the items
 * recursively, quotes each field through QuotedColumn and pushes each value as its placeholder is
 * written, so text and values stay in the same order. A group shares the value list with its
 * parent, so nested placeholders keep that order too.
 */
#include "db/driver/sqldriver/condition.h"

namespace pellar::driver::sqldriver {

namespace {

const char* Operator(FieldOp op) {
  switch (op) {
    case FieldOpEq:
      return "=";
    case FieldOpNotEq:
      return "!=";
    case FieldOpGt:
      return ">";
    case FieldOpGte:
      return ">=";
    case FieldOpLt:
      return "<";
    case FieldOpLte:
      return "<=";
    case FieldOpIn:
      return "IN";
    case FieldOpNotIn:
      return "NOT IN";
    case FieldOpLike:
      return "LIKE";
    case FieldOpMatch:
      return "MATCH";
  }
  // Reached only for a value outside the enum; Append turns the nullptr into a kInvalidArgument
  // error.
  return nullptr;
}

// The escape character of every LIKE: "%", "_" and itself match literally behind it.
constexpr char kLikeEscape = '\\';

// "%" + the text with each blank a "%" + "%": the words in order, anything between them.
Value LikePattern(const Value& value) {
  const std::string* text = value.text();
  // Values that are not text are bound unchanged.
  if (text == nullptr) return value;
  // "a_b c" gives "%a\_b%c%": the "_" is escaped and the blank becomes "%".
  std::string pattern = "%";
  for (char c : *text) {
    if (c == '%' || c == '_' || c == kLikeEscape) pattern += kLikeEscape;
    pattern += c == ' ' ? '%' : c;
  }
  return pattern + "%";
}

Status Append(const std::vector<QueryWhere>& items, std::string_view table,
              const ColumnCatalog& catalog, Condition& out) {
  for (const QueryWhere& item : items) {
    std::string piece;
    if (item.is_condition()) {
      const char* op = Operator(item.op);
      if (op == nullptr) {
        return Fail("unknown comparison " + std::to_string(item.op) + " on \"" + item.field + "\"",
                    ErrorCode::kInvalidArgument);
      }
      auto column = QuotedColumn(item.field, table, catalog);
      if (!column) return Fail(column.error());
      piece = *column + " " + op + " ";
      if (item.op == FieldOpIn || item.op == FieldOpNotIn) {
        piece += "(";
        AppendPlaceholders(item.value, piece, out.values);
        piece += ")";
      } else if (item.op == FieldOpLike) {
        piece += "? ESCAPE '\\'";
        out.values.push_back(LikePattern(item.value));
      } else {
        piece += "?";
        out.values.push_back(item.value);
      }
    } else if (item.is_group()) {
      // Moving the values in lets the group's placeholders follow those already written; they are
      // moved back below.
      Condition inner;
      inner.values = std::move(out.values);
      if (auto status = Append(item.group, table, catalog, inner); !status) return status;
      out.values = std::move(inner.values);
      // A group whose items all added nothing is skipped: no "()" and no connector.
      if (inner.text.empty()) continue;
      piece = "(" + inner.text + ")";
    } else {
      // An item with no field and no inner items adds nothing.
      continue;
    }
    // A connector goes only between pieces, so the first piece's join_op is never written.
    if (!out.text.empty()) out.text += item.join_op == WhereItemOpOr ? " OR " : " AND ";
    out.text += piece;
  }
  return {};
}

}  // namespace

void AppendPlaceholders(const Value& value, std::string& text, std::vector<Value>& values) {
  const Value::List* list = value.list();
  if (list == nullptr) {
    text += "?";
    values.push_back(value);
    return;
  }
  for (size_t i = 0; i < list->size(); ++i) {
    text += i == 0 ? "?" : ", ?";
    values.push_back((*list)[i]);
  }
}

Result<Condition> BuildCondition(const std::vector<QueryWhere>& items, std::string_view table,
                                 const ColumnCatalog& catalog) {
  Condition condition;
  // On failure no partial condition is returned, only the error.
  if (auto status = Append(items, table, catalog, condition); !status) return Fail(status.error());
  return condition;
}

}  // namespace pellar::driver::sqldriver

/*
 * Shared helpers of the list commands. PageOf fills in page defaults, and PageTurn decides whether
 * a page must wait for a large reply turn. OrderTerms checks client order keys against a table and
 * its joined tables and turns them into driver terms. FilterWhere builds the text search
 * condition, and the Append and Answer functions write records or rows as reply JSON. A listing
 * runs PageOf, OrderTerms and PageTurn before its query, then wraps the items with ListAnswer.
 */
#include "db/library/listing.h"

#include <optional>

#include "db/schema/table.h"
#include "lib/utils/normalize.h"
#include "services/api/v1/json.h"

namespace pellar::library {

Page PageOf(const ListParams& params, const std::vector<std::string>* default_order) {
  Page page{params.offset, params.limit, params.order};
  if (page.limit == 0) page.limit = kDefaultPageSize;
  // The default order replaces the client's when limit was 0 or no order was sent. For example,
  // limit 0 with order ["-name"] still gets the default order.
  if (default_order && (params.limit == 0 || page.order.empty())) page.order = *default_order;
  return page;
}

Result<rpc::LargeReplyTurn> PageTurn(const Page& page, const rpc::Cmd& request) {
  // A limit from 1 to kLargePageRows answers at once. A negative or larger limit waits for its
  // turn.
  if (page.limit > 0 && page.limit <= kLargePageRows) return rpc::LargeReplyTurn();
  return rpc::AwaitLargeReplyTurn(request);
}

namespace {

// Whether the message's table is called `table` (any name when null) and has the column.
bool HasColumn(const google::protobuf::Descriptor* message, const std::string_view* table,
               std::string_view column) {
  if (!message) return false;
  auto described = schema::Describe(*message);
  // A null table accepts the message's table whatever its name.
  return described && (!table || (*described)->name == *table) &&
         (*described)->Find(column) != nullptr;
}

bool IsColumn(std::string_view name, const OrderColumns& columns) {
  const auto dot = name.find('.');
  // A name without a prefix is looked up only in the main table, never in the joined ones.
  if (dot == std::string_view::npos) return HasColumn(columns.table, nullptr, name);
  const std::string_view table = name.substr(0, dot);
  const std::string_view column = name.substr(dot + 1);
  if (HasColumn(columns.table, &table, column)) return true;
  for (const auto* joined : columns.joined) {
    if (HasColumn(joined, &table, column)) return true;
  }
  return false;
}

}  // namespace

Result<std::vector<std::string>> OrderTerms(std::span<const std::string> keys,
                                            const OrderColumns& columns) {
  std::vector<std::string> terms;
  terms.reserve(keys.size());
  for (const std::string& key : keys) {
    std::string_view name = key;
    const bool descending = name.starts_with('-');
    if (descending) name.remove_prefix(1);
    std::string term;
    // Aliases win over column names and are used verbatim; when several match, the last one wins.
    // For example, "-album" with the track aliases gives "albums.normalizedName desc".
    for (const auto& [alias, column] : columns.aliases) {
      if (name == alias) term = column;
    }
    if (term.empty()) {
      if (!IsColumn(name, columns)) {
        // One unknown key fails the whole order, so nothing is queried with a partial order.
        return Fail("invalid order key \"" + key + "\"", ErrorCode::kInvalidArgument);
      }
      term = name;
    }
    if (descending) term += " desc";
    terms.push_back(std::move(term));
  }
  return terms;
}

bool UsesTable(std::span<const std::string> terms, std::string_view table) {
  for (const std::string& term : terms) {
    // The table name must be followed by a dot. For example, table "album" does not match
    // "albums.name", because term[5] is 's'.
    if (term.size() > table.size() && term.starts_with(table) && term[table.size()] == '.') {
      return true;
    }
  }
  return false;
}

std::vector<driver::QueryWhere> FilterWhere(std::string_view filter,
                                            const std::vector<std::string>& columns) {
  const std::string normalized = utils::Normalize(filter);
  // An empty normalized filter, or no columns, gives no condition, so the query is not narrowed.
  if (normalized.empty() || columns.empty()) return {};
  std::vector<driver::QueryWhere> any;
  for (const std::string& column : columns) {
    any.push_back(driver::Where(column, driver::FieldOpLike, normalized, driver::WhereItemOpOr));
  }
  // The OR'ed LIKE conditions are grouped so they act as one term beside the caller's other
  // conditions.
  return {driver::Group(std::move(any))};
}

Status AppendRecordsJson(std::span<google::protobuf::Message* const> records, std::string& out) {
  out += '[';
  for (size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ',';
    // The first failing record stops the loop, leaving `out` with an unclosed array.
    if (Status written = api::AppendDocumentJSON(*records[i], out); !written) return written;
  }
  out += ']';
  return {};
}

Status AppendRowsJson(driver::Driver& driver, const driver::Record& record,
                      const driver::Query& query, std::string& out) {
  out += '[';
  // `start` marks the spot just after '[', so the first row gets no comma before it.
  const size_t start = out.size();
  std::optional<protojson::RowWriter> writer;
  Status found = driver.Scan(record, &query, [&](const schema::Cells& row) -> Status {
    // The writer is built from the first row. With no rows, none is built and `out` gets "[]".
    if (!writer) {
      auto made = api::DocumentRowWriter(*record.GetDescriptor(), row);
      if (!made) return std::unexpected(made.error());
      writer.emplace(std::move(*made));
    }
    if (out.size() > start) out += ',';
    return writer->Append(row, out);
  });
  // On failure, `out` is left without its closing bracket.
  if (!found) return found;
  out += ']';
  return {};
}

// `items` must already be JSON text. For example, total 3 gives {"total":3,"items":[...]}.
rpc::Data ListAnswer(int64_t total, std::string_view items) {
  std::string text = "{\"total\":" + std::to_string(total) + ",\"items\":";
  text += items;
  text += '}';
  return rpc::Data::Text(std::move(text));
}

Result<rpc::Data> RecordsAnswer(std::span<google::protobuf::Message* const> records) {
  std::string text;
  if (Status written = AppendRecordsJson(records, text); !written)
    return std::unexpected(written.error());
  return rpc::Data::Text(std::move(text));
}

Result<rpc::Data> RecordAnswer(google::protobuf::Message& record) {
  std::string text;
  if (Status written = api::AppendDocumentJSON(record, text); !written)
    return std::unexpected(written.error());
  return rpc::Data::Text(std::move(text));
}

}  // namespace pellar::library

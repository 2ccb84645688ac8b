#pragma once
// What the list commands of the library share: their page and order rules, the check and
// translation of the interface's sort keys, the search filter and the {"total", "items"}
// answer. A list command decodes a record derived from ListParams, then:
//
//   Page page = PageOf(params, &kDefaultOrder);          // or nullptr: no default order
//   auto terms = OrderTerms(page.order, kOrderKeys);       // refuses unknown keys
//   query.where += FilterWhere(params.filter, {"normalizedName"});
//   query.order = *terms; query.offset = page.offset; query.limit = page.limit;
//   ... count and find ...
//   return ListAnswer(total, items);

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/driver/driver.h"
#include "db/driver/query_where.h"
#include "lib/decode/decode.h"
#include "lib/errors/error.h"
#include "rpc/cmd.h"
#include "rpc/message.h"
#include "rpc/reply_room.h"

namespace pellar::library {

// The page size of a list asked for with a limit of 0 (or none).
inline constexpr int64_t kDefaultPageSize = 100;

// The parameters every list command takes. Commands with more derive from it and name the
// inherited fields in their own PELLAR_FIELDS.
struct ListParams {
  int64_t offset = 0;
  int64_t limit = 0;
  std::vector<std::string> order;
  std::string filter;
};
PELLAR_FIELDS(ListParams, offset, limit, order, filter);

// The page a list reads and the sort keys it uses.
struct Page {
  int64_t offset = 0;  // 0 or less: none
  int64_t limit = 0;   // 0 or less: no limit (a negative limit given is kept)
  std::vector<std::string> order;
};

// A page of more rows than this, or of every row, is a large reply: it waits its turn with the
// client that asked (rpc/reply_room.h) before its records are read.
inline constexpr int64_t kLargePageRows = 1000;

// The client's turn for the page when it is large; none is needed for another.
Result<rpc::LargeReplyTurn> PageTurn(const Page& page, const rpc::Cmd& request);

// The paging rules: a limit of 0 becomes kDefaultPageSize and then the default order replaces
// any order given; a non-zero limit with no order takes the default order too; otherwise the
// given order stands. With no default order (null) the given order always stands.
Page PageOf(const ListParams& params, const std::vector<std::string>* default_order);

// The columns a list may be sorted by: unqualified keys name columns of its own table,
// qualified ones ("albums.name") columns of its own or a joined table; an alias stands for a
// joined column ("artist" -> "artists.normalizedName").
// A command's columns are made on first use (a function's static): a descriptor asked for at
// namespace scope builds the records' descriptor pool before main, for "pellar -version" too.
struct OrderColumns {
  const google::protobuf::Descriptor* table = nullptr;
  std::vector<const google::protobuf::Descriptor*> joined;
  std::vector<std::pair<std::string_view, std::string_view>> aliases;
};

// The driver's order terms for the keys, in their order: a leading "-" sorts descending
// ("-dateAdded" -> "dateAdded desc"); aliases are replaced. A key that is neither an alias nor
// a column of those tables fails with `invalid order key "<key>"` (kInvalidArgument); nothing
// of it reaches SQL.
Result<std::vector<std::string>> OrderTerms(std::span<const std::string> keys,
                                            const OrderColumns& columns);

// Whether a term names a column of `table` ("artists.name desc" names "artists").
bool UsesTable(std::span<const std::string> terms, std::string_view table);

// The LIKE test of a filter: its `Normalize`d form matched with LIKE (the driver makes every
// blank a wildcard, so the words must appear in order) against each column, joined with OR in
// one group. Nothing when the normalised filter is empty. The lists search through
// SearchOf (search.h), which uses it where no index can decide.
std::vector<driver::QueryWhere> FilterWhere(std::string_view filter,
                                            const std::vector<std::string>& columns);

// The JSON text of records (artwork addresses filled in) as one array, appended to `out` as
// the reply's document writes it.
Status AppendRecordsJson(std::span<google::protobuf::Message* const> records, std::string& out);

// The JSON text of the rows of the query on the record's table, as AppendRecordsJson writes
// the records they decode into, appended to `out` straight from the rows.
Status AppendRowsJson(driver::Driver& driver, const driver::Record& record,
                      const driver::Query& query, std::string& out);

// The JSON form of records, as a command's answer: one array.
Result<rpc::Data> RecordsAnswer(std::span<google::protobuf::Message* const> records);

// The JSON form of one record, as a command's answer.
Result<rpc::Data> RecordAnswer(google::protobuf::Message& record);

// The answer of a list command around its items' JSON array text: {"total": total, "items":
// items}.
rpc::Data ListAnswer(int64_t total, std::string_view items);

// The answer of a list command: {"total": total, "items": the records' JSON form}, written
// straight from the records.
template <class R>
Result<rpc::Data> ListAnswer(int64_t total, std::vector<R>& items) {
  std::vector<google::protobuf::Message*> records;
  records.reserve(items.size());
  for (R& item : items) records.push_back(&item);
  std::string text;
  if (Status written = AppendRecordsJson(records, text); !written)
    return std::unexpected(written.error());
  return ListAnswer(total, text);
}

}  // namespace pellar::library

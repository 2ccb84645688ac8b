#pragma once
// The storage interface through which the library, the sync and the transfer managers reach the
// database. A record's type names its table; its key, when set, names a row.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/driver/query.h"
#include "db/driver/record_list.h"
#include "db/driver/value.h"
#include "db/schema/cells.h"
#include "lib/errors/error.h"

namespace pellar::driver {

// The row iterator of Driver::Cursor. The caller always closes it (the destructor does too).
class Cursor {
 public:
  virtual ~Cursor() = default;
  // Releases the rows; nothing when the query failed.
  virtual Status Close() = 0;
  // Fills the record from the current row by column names.
  virtual Status Decode(Record& record) = 0;
  // The error met when the query was run or stepped, if any.
  virtual Status Err() const = 0;
  // Moves to the next row; false when none is left or the query failed.
  virtual bool Next() = 0;
};

class Driver {
 public:
  using TransactionFunc = std::function<Status(Driver&)>;
  using ColumnNames = std::vector<std::string>;
  using CellsFunc = std::function<Status(const schema::Cells&)>;

  virtual ~Driver() = default;

  // Inserts the records with at most `batch_size` rows per statement; all or nothing.
  virtual Status BatchCreate(std::span<Record* const> records, int batch_size) = 0;
  // Inserts the records in batches; a record whose key exists updates that row instead.
  // Omitted columns are neither inserted nor updated.
  virtual Status BatchUpsert(std::span<const Record* const> records, int batch_size,
                             const ColumnNames& omit = {}) = 0;
  virtual Status Close() = 0;
  // Number of rows of the record's table that match (order, limit and offset play no part).
  virtual Result<int64_t> Count(const Record& record, const Querier* query) = 0;
  // Inserts one record; an integer key left at 0 gets the assigned key written back.
  virtual Status Create(Record& record) = 0;
  // Creates the record's table with its columns and indexes, or brings an existing one up to date.
  virtual Status CreateTable(const Record& record) = 0;
  // Runs the query on the record's table; the rows one at a time.
  virtual std::unique_ptr<driver::Cursor> Cursor(const Record& record, const Querier* query) = 0;
  // Deletes the matching rows (and, when the record's key is set, only that row); refused when
  // there is neither a condition nor a key.
  virtual Status Delete(const Record& record, const Querier* query) = 0;
  virtual Status DeleteAll(const Record& record) = 0;
  // Drops the tables of the records when they exist.
  virtual Status DropTables(std::span<const Record* const> records) = 0;
  // Fills the list with every matching row (an empty list when none).
  virtual Status Find(RecordList& destination, const Querier* query) = 0;
  // Fills the destination with the first matching row; ErrNotFound when none.
  virtual Status FindOne(Record& destination, const Querier* query) = 0;
  // Fills the record from the row with its key; ErrNotFound when there is none.
  virtual Status Get(Record& record) = 0;
  virtual bool IsNotFoundErr(const Error& error) const = 0;
  virtual Error NewErrNotFound() const = 0;
  // Runs the SQL with the arguments bound to its "?" placeholders (a list bound to "(?)" expands
  // to one placeholder per element) and fills the destination with the rows by column names.
  virtual Status Raw(std::string_view sql, RecordList& destination,
                     const std::vector<Value>& args = {}) = 0;
  // Runs the query on the record's table as Find does, handing each row's cells to `row` in
  // place instead of filling a record; the first failure, the statement's or `row`'s, ends it.
  virtual Status Scan(const Record& record, const Querier* query, const CellsFunc& row) = 0;
  // Writes the whole record: the row with its key gets every column, or the record is inserted.
  virtual Status Save(Record& record) = 0;
  // Runs the function inside one transaction, with a Driver bound to it; rolled back whole when
  // the function fails.
  virtual Status Transaction(const TransactionFunc& fn) = 0;
  // Sets the given columns on the matching rows (and, when the record's key is set, only that
  // row); refused when there is neither a condition nor a key.
  virtual Status Updates(const Record& record, const Querier* query,
                         const std::map<std::string, Value>& values) = 0;
  // Inserts the record, or updates the row with its key; omitted columns keep their stored value.
  virtual Status Upsert(const Record& record, const ColumnNames& omit = {}) = 0;

  // Conveniences over vectors of generated messages.
  template <class T>
  Status Find(std::vector<T>& destination, const Querier* query) {
    ListOf<T> list(destination);
    return Find(static_cast<RecordList&>(list), query);
  }
  template <class T>
  Status Raw(std::string_view sql, std::vector<T>& destination,
             const std::vector<Value>& args = {}) {
    ListOf<T> list(destination);
    return Raw(sql, static_cast<RecordList&>(list), args);
  }
  template <class T>
  Status BatchCreate(std::vector<T>& records, int batch_size) {
    std::vector<Record*> pointers;
    pointers.reserve(records.size());
    for (auto& record : records) pointers.push_back(&record);
    return BatchCreate(std::span<Record* const>(pointers), batch_size);
  }
  template <class T>
  Status BatchUpsert(const std::vector<T>& records, int batch_size, const ColumnNames& omit = {}) {
    std::vector<const Record*> pointers;
    pointers.reserve(records.size());
    for (const auto& record : records) pointers.push_back(&record);
    return BatchUpsert(std::span<const Record* const>(pointers), batch_size, omit);
  }
};

}  // namespace pellar::driver

/*
 * Stores protobuf records in SQLite. Each operation maps the record's type to a cached table
 * description and leases a connection: a pooled one for reads, one taken in its write turn for
 * writes, or the transaction's own. It then builds SQL and hands it to Run, which prepares, binds,
 * steps and logs. The config, pool, write turns, table caches and growth counters sit in one
 * Shared object, which the inner drivers a transaction makes also point to. In those inner
 * drivers, transaction_ sends every lease to the transaction's connection, and depth_ names the
 * savepoints Atomically uses.
 */
#include "db/driver/sqldriver/sql_driver.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "db/driver/not_found.h"
#include "db/driver/sqldriver/rows.h"
#include "db/driver/sqldriver/sql_cursor.h"
#include "db/driver/sqldriver/statement_log.h"
#include "db/schema/columns.h"
#include "lib/log/log.h"
#include "lib/sqlite/database.h"
#include "lib/thread/mutex.h"

namespace pellar::driver::sqldriver {

namespace {

constexpr int kDefaultBatchSize = 1000;
// A table that started empty is analysed once it holds about this many rows written here:
// until then each look-up by name reads every row through the deleted flag's index, which a
// first import of a few thousand files paid for every file.
constexpr size_t kAnalyzeAfterRows = 100;

using sqlite::QuoteIdentifier;

// The key's value when the record's key is set, otherwise NULL.
Value KeyOf(const Record& record, const schema::TableDescription& table) {
  // A table without a key, or a record whose key is unset, gives NULL; Delete and Updates hand
  // this to TargetedWhere.
  if (table.key == nullptr || !schema::HasKey(record, table)) return Value();
  return Value::FromCell(schema::Get(record, *table.key));
}

}  // namespace

// Shared by the driver Open returns and every inner driver Transaction makes, so caches, turns and
// the pool are the same for all of them.
struct SqlDriver::Shared {
  Shared(Config c)
      : config(std::move(c)), pool(Pool::New(config.path, {.busy_timeout = config.busy_timeout})) {}

  Config config;
  std::shared_ptr<Pool> pool;
  WriteTurns turns;
  std::atomic<bool> closed = false;

  // Tables that were empty and without statistics when met, with the rows written since.
  thread::Mutex unanalysed_mutex;
  // The count grows with each successful insert and the entry is erased once it reaches
  // kAnalyzeAfterRows or the table is dropped.
  std::unordered_map<const schema::TableDescription*, size_t> unanalysed
      GUARDED_BY(unanalysed_mutex);

  // Readers of both maps share it; TableFor takes it exclusively only to add a type it has just
  // described.
  mutable thread::SharedMutex tables_mutex;
  std::unordered_map<const google::protobuf::Descriptor*, const schema::TableDescription*> types
      GUARDED_BY(tables_mutex);
  // Keys view the name string inside each description.
  std::unordered_map<std::string_view, const schema::TableDescription*> tables
      GUARDED_BY(tables_mutex);
};

Result<std::unique_ptr<SqlDriver>> SqlDriver::Open(Config config) {
  // A batch size of 0 or below becomes 1000.
  if (config.batch_size <= 0) config.batch_size = kDefaultBatchSize;
  auto shared = std::make_shared<Shared>(std::move(config));
  // The first connection sets the file up (WAL) and shows that it can be opened.
  auto first = shared->pool->Acquire();
  // The lease ends when Open returns; it serves only to prove that the file opens.
  if (!first) return Fail(first.error());
  // The top-level driver has no transaction connection and depth 0.
  return std::unique_ptr<SqlDriver>(new SqlDriver(std::move(shared), nullptr, 0));
}

int SqlDriver::default_batch_size() const { return shared_->config.batch_size; }

Result<const schema::TableDescription*> SqlDriver::TableFor(const Record& record) const {
  const auto* type = record.GetDescriptor();
  {
    thread::ReaderLock lock(shared_->tables_mutex);
    if (auto found = shared_->types.find(type); found != shared_->types.end()) {
      return found->second;
    }
  }
  // Described outside any lock; if two threads describe the same type at once, emplace leaves the
  // first entry as it is.
  auto table = schema::Describe(*type);
  if (!table) return Fail(table.error());
  thread::WriterLock lock(shared_->tables_mutex);
  shared_->types.emplace(type, *table);
  shared_->tables.emplace((*table)->name, *table);
  return *table;
}

bool SqlDriver::HasColumn(std::string_view table, std::string_view column) const {
  thread::ReaderLock lock(shared_->tables_mutex);
  auto found = shared_->tables.find(table);
  // Only tables whose types have gone through TableFor are known; any other name gives false.
  return found != shared_->tables.end() && found->second->Find(column) != nullptr;
}

Result<ConnectionLease> SqlDriver::Lease() const {
  // Inside a transaction, reads use the transaction's connection, so they see its uncommitted
  // writes.
  if (transaction_ != nullptr) return ConnectionLease(*transaction_);
  return shared_->pool->Acquire();
}

Result<SqlDriver::WriteLease> SqlDriver::LeaseForWrite(TurnWait wait) const {
  std::optional<WriteTurns::Clock::time_point> deadline;
  // For example, with a busy_timeout of 5000 ms, the turn is awaited until now plus 5 s;
  // kUnbounded sets no deadline.
  if (wait == TurnWait::kBusyTimeout)
    deadline = WriteTurns::Clock::now() + shared_->config.busy_timeout;
  // Inside a transaction no WriteTurns is passed, since the transaction already holds the turn.
  WriteTurn turn(transaction_ != nullptr ? nullptr : &shared_->turns, deadline);
  auto connection = Lease();
  if (!connection) return Fail(connection.error());
  // turn is declared before connection, so it is destroyed after it: the connection goes back
  // first, then the turn is given up.
  return WriteLease{std::move(turn), std::move(*connection)};
}

Status SqlDriver::Run(Connection& connection, const Sql& sql, const RowFunc& row) const {
  // Times prepare through the last step; every failure returns before the slow check, so only
  // statements that succeed are timed.
  auto started = std::chrono::steady_clock::now();
  auto stmt = connection.Prepare(sql.text);
  if (!stmt) {
    LogFailure(sql.text, stmt.error());
    return Fail(stmt.error());
  }
  // A bind failure is returned without being logged.
  if (auto bound = BindAll(**stmt, sql.args); !bound) return bound;
  for (;;) {
    auto more = (*stmt)->Step();
    if (!more) {
      LogFailure(sql.text, more.error());
      return Fail(more.error());
    }
    // Step gives false after the last row.
    if (!*more) break;
    if (row) {
      // A callback error stops stepping at once and is returned as it is, without logging.
      if (auto status = row(**stmt); !status) return status;
    }
  }
  LogIfSlow(sql.text, started, shared_->config.slow_threshold);
  return {};
}

Status SqlDriver::Fill(Connection& connection, const Sql& sql,
                       const schema::TableDescription& table, RecordList& destination) const {
  // Cleared even if the statement then fails.
  destination.Clear();
  std::optional<RowReader> reader;
  return Run(connection, sql, [&](const sqlite::Statement& row) -> Status {
    // The reader is built from the first row's columns and reused for all later rows.
    if (!reader) reader.emplace(row, table);
    return reader->Decode(row, destination.Add());
  });
}

Status SqlDriver::Exec(Connection& connection, const std::string& sql) const {
  return Run(connection, Sql{sql, {}});
}

Status SqlDriver::Atomically(Connection& connection, const std::function<Status()>& body) const {
  if (transaction_ == nullptr) {
    // Outside a transaction, body runs between BEGIN IMMEDIATE and COMMIT.
    if (auto begun = Exec(connection, "BEGIN IMMEDIATE"); !begun) return begun;
    Status status = body();
    if (status) status = Exec(connection, "COMMIT");
    // A failed body or commit is rolled back only while the connection still reports an open
    // transaction.
    if (!status && connection.db().InTransaction()) (void)Exec(connection, "ROLLBACK");
    return status;
  }
  // Named by depth: depth 1 gives batch1, so a nested transaction at depth 2 uses batch2 and
  // doesn't clash.
  std::string savepoint = "batch" + std::to_string(depth_);
  if (auto begun = Exec(connection, "SAVEPOINT " + savepoint); !begun) return begun;
  Status status = body();
  // ROLLBACK TO keeps the savepoint, so it is released in both cases; a release error wins only
  // when body succeeded, otherwise body's error is returned.
  if (!status) (void)Exec(connection, "ROLLBACK TO " + savepoint);
  if (auto released = Exec(connection, "RELEASE " + savepoint); !released && status) {
    return released;
  }
  return status;
}

Status SqlDriver::InsertRows(Connection& connection, const schema::TableDescription& table,
                             std::span<const Record* const> records, const ColumnSet& columns,
                             int batch_size, bool upsert) const {
  if (records.empty()) return {};
  if (columns.empty()) return Fail("no column left to write to " + table.name);
  // One statement may hold only so many placeholders.
  size_t per_statement = std::max<size_t>(1, connection.db().MaxVariables() / columns.size());
  per_statement = std::min(per_statement, static_cast<size_t>(std::max(batch_size, 1)));

  auto insert_chunks = [&]() -> Status {
    // Reused across chunks; it is cleared only after the previous chunk's statement has run, since
    // BindColumn is handed it while binding.
    std::vector<schema::Value> cells;
    for (size_t begin = 0; begin < records.size(); begin += per_statement) {
      size_t count = std::min(per_statement, records.size() - begin);
      std::string sql = InsertStatement(table, columns, count, upsert);
      auto started = std::chrono::steady_clock::now();
      auto stmt = connection.Prepare(sql);
      if (!stmt) {
        LogFailure(sql, stmt.error());
        return Fail(stmt.error());
      }
      cells.clear();
      cells.reserve(count * columns.size());
      // Placeholders are 1-based and run across rows: with 3 columns, the second row's first value
      // binds at 4.
      int index = 1;
      for (size_t r = begin; r < begin + count; ++r) {
        for (const schema::Column* column : columns) {
          Status bound;
          // An integer key of 0 is left to the database to assign.
          if (column->primary_key && table.auto_key && !schema::HasKey(*records[r], table)) {
            bound = (*stmt)->BindNull(index);
          } else {
            bound = BindColumn(**stmt, index, *records[r], *column, cells);
          }
          if (!bound) return bound;
          ++index;
        }
      }
      // Run only after every row of the chunk is bound; a bind failure returns before it.
      if (auto ran = (*stmt)->Run(); !ran) {
        LogFailure(sql, ran.error());
        return ran;
      }
      LogIfSlow(sql, started, shared_->config.slow_threshold);
    }
    return {};
  };
  // A single chunk runs bare. Several run under Atomically, so a failing chunk undoes the earlier
  // ones: for example, 2500 rows at 1000 per statement make three statements in one transaction or
  // savepoint.
  Status inserted =
      records.size() <= per_statement ? insert_chunks() : Atomically(connection, insert_chunks);
  // Only inserts that succeed count towards the analysis threshold.
  if (inserted) AnalyzeWhenGrown(connection, table, records.size());
  return inserted;
}

void SqlDriver::WatchGrowth(const schema::TableDescription& table) const {
  thread::MutexLock lock(shared_->unanalysed_mutex);
  // try_emplace keeps an existing count, so watching a table twice doesn't reset it.
  shared_->unanalysed.try_emplace(&table, 0);
}

void SqlDriver::AnalyzeWhenGrown(Connection& connection, const schema::TableDescription& table,
                                 size_t written) const {
  {
    thread::MutexLock lock(shared_->unanalysed_mutex);
    auto found = shared_->unanalysed.find(&table);
    // A table that isn't watched costs only this lookup.
    if (found == shared_->unanalysed.end()) return;
    found->second += written;
    // For example, 40 rows and then 70 rows: the total of 110 reaches 100 on the second insert.
    if (found->second < kAnalyzeAfterRows) return;
    // Erased under the lock before ANALYZE, so only one caller analyses; the statement itself runs
    // after the lock is released.
    shared_->unanalysed.erase(found);
  }
  // The pool is renewed only when ANALYZE succeeds; a failure is dropped, and the table is no
  // longer watched.
  if (Exec(connection, "ANALYZE " + QuoteIdentifier(table.name))) shared_->pool->Renew();
}

Status SqlDriver::BatchCreate(std::span<Record* const> records, int batch_size) {
  if (records.empty()) return {};
  // The first record's type picks the table for the whole batch.
  auto table = TableFor(*records.front());
  if (!table) return Fail(table.error());
  auto connection = LeaseForWrite();
  if (!connection) return Fail(connection.error());
  // Copied into const pointers to fit InsertRows' span.
  std::vector<const Record*> rows(records.begin(), records.end());
  // Writes every column, since nothing is omitted, with upsert off.
  return InsertRows(**connection, **table, rows, ColumnsWithout(**table, {}), batch_size, false);
}

Status SqlDriver::BatchUpsert(std::span<const Record* const> records, int batch_size,
                              const ColumnNames& omit) {
  if (records.empty()) return {};
  auto table = TableFor(*records.front());
  if (!table) return Fail(table.error());
  auto connection = LeaseForWrite();
  if (!connection) return Fail(connection.error());
  ColumnSet columns = ColumnsWithout(**table, omit);
  // Added back only when omit removed the key.
  if ((*table)->key != nullptr && std::ranges::find(columns, (*table)->key) == columns.end()) {
    columns.insert(columns.begin(), (*table)->key);  // the key always names the row
  }
  return InsertRows(**connection, **table, records, columns, batch_size, true);
}

Status SqlDriver::Upsert(const Record& record, const ColumnNames& omit) {
  const Record* one[] = {&record};
  // Batch size 1 makes InsertRows run a single statement without Atomically.
  return BatchUpsert(one, 1, omit);
}

Status SqlDriver::Create(Record& record) {
  auto table = TableFor(record);
  if (!table) return Fail(table.error());
  auto connection = LeaseForWrite();
  if (!connection) return Fail(connection.error());
  const Record* one[] = {&record};
  // Every column is written, one row per statement.
  if (auto inserted = InsertRows(**connection, **table, one, ColumnsWithout(**table, {}), 1, false);
      !inserted) {
    return inserted;
  }
  if ((*table)->auto_key && !schema::HasKey(record, **table)) {
    // For an auto_key table with its key unset, the id SQLite assigned on this connection is
    // written back into the record, and Set's status is returned.
    return schema::Set(record, *(*table)->key, (*connection)->db().LastInsertRowId());
  }
  return {};
}

Status SqlDriver::Save(Record& record) {
  auto table = TableFor(record);
  if (!table) return Fail(table.error());
  if ((*table)->key == nullptr) return Fail("table " + (*table)->name + " has no key");
  // A record without a key is inserted instead.
  if (!schema::HasKey(record, **table)) return Create(record);
  auto connection = LeaseForWrite();
  if (!connection) return Fail(connection.error());
  Sql sql{UpdateByKeyStatement(**table), {}};
  // Every non-key column is bound in declaration order, with the key pushed last.
  for (const schema::Column& column : (*table)->columns) {
    if (!column.primary_key) sql.args.push_back(Value::FromCell(schema::Get(record, column)));
  }
  sql.args.push_back(KeyOf(record, **table));
  if (auto updated = Run(**connection, sql); !updated) return updated;
  // Changes counts the rows the UPDATE touched; zero means no row has this key, so the record is
  // inserted with its key.
  if ((*connection)->db().Changes() > 0) return {};
  return Create(record);
}

Status SqlDriver::Get(Record& record) {
  auto table = TableFor(record);
  if (!table) return Fail(table.error());
  if ((*table)->key == nullptr) return Fail("table " + (*table)->name + " has no key");
  auto connection = Lease();
  if (!connection) return Fail(connection.error());
  // The key is bound even when unset.
  Sql sql{GetStatement(**table), {Value::FromCell(schema::Get(record, *(*table)->key))}};
  bool found = false;
  Status status = Run(**connection, sql, [&](const sqlite::Statement& row) -> Status {
    found = true;
    // Cleared before decoding, so fields that the row doesn't fill keep no old values.
    record.Clear();
    return RowReader(row, **table).Decode(row, record);
  });
  if (!status) return status;
  // No row gives ErrNotFound, which IsNotFoundErr recognises.
  if (!found) return Fail(ErrNotFound());
  return {};
}

Status SqlDriver::Select(const schema::TableDescription& table, const Querier* query,
                         const RowFunc& row) {
  // The statement is built before any connection is leased, so a bad query costs no lease.
  auto sql = SelectStatement(table, query, *this);
  if (!sql) return Fail(sql.error());
  auto connection = Lease();
  if (!connection) return Fail(connection.error());
  return Run(**connection, *sql, row);
}

Status SqlDriver::Find(RecordList& destination, const Querier* query) {
  auto table = TableFor(destination.Prototype());
  if (!table) return Fail(table.error());
  // Cleared before the query runs, so the list is empty as well if it fails.
  destination.Clear();
  std::optional<RowReader> reader;
  return Select(**table, query, [&](const sqlite::Statement& row) -> Status {
    if (!reader) reader.emplace(row, **table);
    return reader->Decode(row, destination.Add());
  });
}

Status SqlDriver::Scan(const Record& record, const Querier* query, const CellsFunc& row) {
  auto table = TableFor(record);
  if (!table) return Fail(table.error());
  return Select(**table, query,
                [&](const sqlite::Statement& stmt) { return row(StatementCells(stmt)); });
}

Status SqlDriver::FindOne(Record& destination, const Querier* query) {
  auto table = TableFor(destination);
  if (!table) return Fail(table.error());
  // first_only asks for a single row; if several come back, the last one decoded wins.
  auto sql = SelectStatement(**table, query, *this, /*first_only=*/true);
  if (!sql) return Fail(sql.error());
  auto connection = Lease();
  if (!connection) return Fail(connection.error());
  bool found = false;
  Status status = Run(**connection, *sql, [&](const sqlite::Statement& row) -> Status {
    found = true;
    destination.Clear();
    return RowReader(row, **table).Decode(row, destination);
  });
  if (!status) return status;
  if (!found) return Fail(ErrNotFound());
  return {};
}

std::unique_ptr<driver::Cursor> SqlDriver::Cursor(const Record& record, const Querier* query) {
  auto table = TableFor(record);
  // Failures come back as a cursor that holds the error, never as null; a good cursor takes over
  // the connection lease.
  if (!table) return std::make_unique<SqlCursor>(table.error());
  auto sql = SelectStatement(**table, query, *this);
  if (!sql) return std::make_unique<SqlCursor>(sql.error());
  auto connection = Lease();
  if (!connection) return std::make_unique<SqlCursor>(connection.error());
  return std::make_unique<SqlCursor>(std::move(*connection), std::move(*sql),
                                     shared_->config.slow_threshold);
}

Result<int64_t> SqlDriver::Count(const Record& record, const Querier* query) {
  auto table = TableFor(record);
  if (!table) return Fail(table.error());
  auto sql = CountStatement(**table, query, *this);
  if (!sql) return Fail(sql.error());
  auto connection = Lease();
  if (!connection) return Fail(connection.error());
  int64_t count = 0;
  Status status = Run(**connection, *sql, [&](const sqlite::Statement& row) -> Status {
    // If no row comes back, the count stays 0.
    count = row.ColumnInt64(0);
    return {};
  });
  if (!status) return Fail(status.error());
  return count;
}

Status SqlDriver::Delete(const Record& record, const Querier* query) {
  auto table = TableFor(record);
  if (!table) return Fail(table.error());
  auto where = TargetedWhere(**table, query, *this, KeyOf(record, **table));
  if (!where) return Fail(where.error());
  auto connection = LeaseForWrite();
  if (!connection) return Fail(connection.error());
  where->text = "DELETE FROM " + QuoteIdentifier((*table)->name) + where->text;
  return Run(**connection, *where);
}

Status SqlDriver::Updates(const Record& record, const Querier* query,
                          const std::map<std::string, Value>& values) {
  auto table = TableFor(record);
  if (!table) return Fail(table.error());
  // An empty map writes nothing and leases nothing.
  if (values.empty()) return {};
  Sql sql{"UPDATE " + QuoteIdentifier((*table)->name) + " SET ", {}};
  // The map gives columns in name order: {b: 2, a: 1} makes SET "a" = ?, "b" = ? with the args 1,
  // 2. An unknown name fails before any lease.
  for (const auto& [name, value] : values) {
    if ((*table)->Find(name) == nullptr) {
      return Fail("unknown column \"" + name + "\"", ErrorCode::kInvalidArgument);
    }
    // args is empty only before the first column, so it decides the separator.
    if (!sql.args.empty()) sql.text += ", ";
    sql.text += QuoteIdentifier(name) + " = ?";
    sql.args.push_back(value);
  }
  auto where = TargetedWhere(**table, query, *this, KeyOf(record, **table));
  if (!where) return Fail(where.error());
  sql.text += where->text;
  // The WHERE args follow the SET args, matching their placeholders' order in the text.
  sql.args.insert(sql.args.end(), where->args.begin(), where->args.end());
  auto connection = LeaseForWrite();
  if (!connection) return Fail(connection.error());
  return Run(**connection, sql);
}

Status SqlDriver::DeleteAll(const Record& record) {
  auto table = TableFor(record);
  if (!table) return Fail(table.error());
  auto connection = LeaseForWrite();
  if (!connection) return Fail(connection.error());
  return Exec(**connection, "DELETE FROM " + QuoteIdentifier((*table)->name));
}

Status SqlDriver::DropTables(std::span<const Record* const> records) {
  // One write lease covers every drop.
  auto connection = LeaseForWrite();
  if (!connection) return Fail(connection.error());
  for (const Record* record : records) {
    auto table = TableFor(*record);
    if (!table) return Fail(table.error());
    {
      thread::MutexLock lock(shared_->unanalysed_mutex);
      // Also erased when the drop then fails.
      shared_->unanalysed.erase(*table);  // watched afresh when created again
    }
    // Outside a transaction each DROP commits on its own, so a failure leaves the earlier tables
    // dropped.
    if (auto dropped =
            Exec(**connection, "DROP TABLE IF EXISTS " + QuoteIdentifier((*table)->name));
        !dropped) {
      return dropped;
    }
  }
  return {};
}

Status SqlDriver::CreateTable(const Record& record) {
  auto table = TableFor(record);
  if (!table) return Fail(table.error());
  auto connection = LeaseForWrite();
  if (!connection) return Fail(connection.error());
  // The migration runs as a whole, in its own transaction or in a savepoint.
  return Atomically(**connection, [&] { return Migrate(**connection, **table); });
}

Status SqlDriver::Raw(std::string_view sql, RecordList& destination,
                      const std::vector<Value>& args) {
  auto table = TableFor(destination.Prototype());
  if (!table) return Fail(table.error());
  // Expanded before leasing; an expansion error costs no connection.
  auto expanded = ExpandRaw(sql, args);
  if (!expanded) return Fail(expanded.error());
  // Leased for reading, outside the write turns.
  auto connection = Lease();
  if (!connection) return Fail(connection.error());
  return Fill(**connection, *expanded, **table, destination);
}

Status SqlDriver::Transaction(const TransactionFunc& fn) {
  if (transaction_ != nullptr) {
    // Nested: a savepoint of the enclosing transaction (its lock is already held).
    SqlDriver inner(shared_, transaction_, depth_ + 1);
    return Atomically(*transaction_, [&] { return fn(inner); });
  }
  // Waits for the turn without a deadline.
  auto connection = LeaseForWrite(TurnWait::kUnbounded);
  if (!connection) return Fail(connection.error());
  if (auto begun = Exec(**connection, "BEGIN IMMEDIATE"); !begun) return begun;
  // The inner driver runs at depth 1, so its batches use the savepoint batch1.
  SqlDriver inner(shared_, &**connection, 1);
  Status status;
  try {
    status = fn(inner);
  } catch (...) {
    (void)Exec(**connection, "ROLLBACK");
    throw;
  }
  if (!status) {
    if (auto rolled_back = Exec(**connection, "ROLLBACK"); !rolled_back) {
      // When the rollback fails as well, the body's error is wrapped with the rollback's message.
      return Fail(status.error().wrap(rolled_back.error().message()));
    }
    return status;
  }
  Status committed = Exec(**connection, "COMMIT");
  // A failed COMMIT is rolled back if the transaction is still open; the commit's error is
  // returned.
  if (!committed && (*connection)->db().InTransaction()) (void)Exec(**connection, "ROLLBACK");
  return committed;
}

Status SqlDriver::Close() {
  // exchange lets only the first call close; later calls return success at once.
  if (shared_->closed.exchange(true)) return {};
  // Waits up to close_wait and returns the idle connections.
  auto idle = shared_->pool->Close(shared_->config.close_wait);
  if (int still = shared_->pool->borrowed(); still > 0) {
    log::Warn("closing the database while connections are in use", {{"connections", still}});
  }
  // Refreshes the statistics of tables that grew much since they were analysed.
  if (!idle.empty()) (void)Exec(*idle.front(), "PRAGMA optimize");
  return {};
}

bool SqlDriver::IsNotFoundErr(const Error& error) const { return IsNotFound(error); }

Error SqlDriver::NewErrNotFound() const { return ErrNotFound(); }

Result<Driver*> NewWithConfig(const std::filesystem::path& path, int batch_size,
                              bool /*skip_default_transaction*/, bool /*disable_foreign_keys*/) {
  // A heap object that is never deleted, made on the first call only: the pointer stays valid
  // until the process ends. busy_timeout, slow_threshold and close_wait keep their defaults.
  static const Result<std::unique_ptr<SqlDriver>>* opened =
      new Result<std::unique_ptr<SqlDriver>>(SqlDriver::Open(Config{path, batch_size}));
  if (!*opened) return Fail(opened->error());
  return opened->value().get();
}

}  // namespace pellar::driver::sqldriver

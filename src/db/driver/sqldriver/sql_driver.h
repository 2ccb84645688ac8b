#pragma once
// SqlDriver: the storage Driver over one SQLite file. Statements outside a transaction run on a
// pool of connections (WAL, private caches, a busy timeout on each); explicit transactions and
// the writes outside them take turns (write_turns.h), and transactions begin IMMEDIATE; a batch
// or a nested transaction inside one runs in a savepoint. Statements are prepared once per SQL
// text and connection.

#include <chrono>
#include <filesystem>
#include <memory>

#include "db/driver/driver.h"
#include "db/driver/sqldriver/names.h"
#include "db/driver/sqldriver/pool.h"
#include "db/driver/sqldriver/statements.h"
#include "db/driver/sqldriver/write_turns.h"
#include "db/schema/table.h"

namespace pellar::driver::sqldriver {

struct Config {
  std::filesystem::path path;
  int batch_size = 0;  // 0: 1000
  // How long a statement waits for another connection's write lock before "database is locked".
  std::chrono::milliseconds busy_timeout{5000};
  // Statements that run at least this long are logged as slow.
  std::chrono::milliseconds slow_threshold{200};
  // How long Close waits for the connections in use (transactions, cursors) to come back.
  std::chrono::milliseconds close_wait{5000};
};

class SqlDriver final : public Driver, public ColumnCatalog {
 public:
  // Opens (and creates when missing) the database file.
  static Result<std::unique_ptr<SqlDriver>> Open(Config config);

  using Driver::BatchCreate;
  using Driver::BatchUpsert;
  using Driver::Find;
  using Driver::Raw;

  Status BatchCreate(std::span<Record* const> records, int batch_size) override;
  Status BatchUpsert(std::span<const Record* const> records, int batch_size,
                     const ColumnNames& omit = {}) override;
  // Lends no more connections (later uses fail with "database is closed"), waits at most
  // `close_wait` for those in use, then closes the idle ones; a connection still in use is
  // closed when given back.
  Status Close() override;
  Result<int64_t> Count(const Record& record, const Querier* query) override;
  Status Create(Record& record) override;
  Status CreateTable(const Record& record) override;
  std::unique_ptr<driver::Cursor> Cursor(const Record& record, const Querier* query) override;
  Status Delete(const Record& record, const Querier* query) override;
  Status DeleteAll(const Record& record) override;
  Status DropTables(std::span<const Record* const> records) override;
  Status Find(RecordList& destination, const Querier* query) override;
  Status FindOne(Record& destination, const Querier* query) override;
  Status Scan(const Record& record, const Querier* query, const CellsFunc& row) override;
  Status Get(Record& record) override;
  bool IsNotFoundErr(const Error& error) const override;
  Error NewErrNotFound() const override;
  Status Raw(std::string_view sql, RecordList& destination,
             const std::vector<Value>& args = {}) override;
  Status Save(Record& record) override;
  Status Transaction(const TransactionFunc& fn) override;
  Status Updates(const Record& record, const Querier* query,
                 const std::map<std::string, Value>& values) override;
  Status Upsert(const Record& record, const ColumnNames& omit = {}) override;

  // Known tables are those of the record types this driver has met.
  bool HasColumn(std::string_view table, std::string_view column) const override;

  int default_batch_size() const;

 private:
  struct Shared;
  class Cursor;
  using RowFunc = std::function<Status(const sqlite::Statement&)>;

  SqlDriver(std::shared_ptr<Shared> shared, Connection* transaction, int depth)
      : shared_(std::move(shared)), transaction_(transaction), depth_(depth) {}

  Result<const schema::TableDescription*> TableFor(const Record& record) const;
  // A connection a write runs on, with the write's turn: taken before the connection and
  // given after it goes back.
  struct WriteLease {
    WriteTurn turn;
    ConnectionLease connection;
    Connection& operator*() const { return *connection; }
    Connection* operator->() const { return connection.operator->(); }
  };
  // How long a write outside a transaction waits for its turn.
  enum class TurnWait {
    kBusyTimeout,  // a single write: then it goes on to SQLite's busy handler
    kUnbounded,    // the transaction Transaction begins
  };

  // The transaction's connection, or one borrowed from the pool: for reads.
  Result<ConnectionLease> Lease() const;
  // The connection for a write, leased in its turn (write_turns.h); inside a transaction, the
  // transaction's, whose turn it holds already. Every write leases through here.
  Result<WriteLease> LeaseForWrite(TurnWait wait = TurnWait::kBusyTimeout) const;
  // Prepares, binds and runs the statement; each row goes to `row` (when given).
  Status Run(Connection& connection, const Sql& sql, const RowFunc& row = nullptr) const;
  Status Exec(Connection& connection, const std::string& sql) const;
  // Runs the statement and fills the list with its rows.
  // Runs the query's select statement on the table; each row goes to `row`.
  Status Select(const schema::TableDescription& table, const Querier* query, const RowFunc& row);
  Status Fill(Connection& connection, const Sql& sql, const schema::TableDescription& table,
              RecordList& destination) const;
  // Runs `body` atomically: its own IMMEDIATE transaction, or a savepoint inside a transaction.
  Status Atomically(Connection& connection, const std::function<Status()>& body) const;
  Status InsertRows(Connection& connection, const schema::TableDescription& table,
                    std::span<const Record* const> records, const ColumnSet& columns,
                    int batch_size, bool upsert) const;
  Status Migrate(Connection& connection, const schema::TableDescription& table) const;
  Status AnalyzeWhenUnknown(Connection& connection, const schema::TableDescription& table) const;
  // Without statistics the planner takes an index on a flag for a selective one, so look-ups
  // in a table that started empty (a new library, or one just dropped) slow down as it fills.
  // Such a table is watched, and analysed once enough rows were written to it; the
  // connections then open again to load the statistics.
  void WatchGrowth(const schema::TableDescription& table) const;
  void AnalyzeWhenGrown(Connection& connection, const schema::TableDescription& table,
                        size_t written) const;

  std::shared_ptr<Shared> shared_;
  Connection* transaction_ = nullptr;  // set in the driver a transaction hands to its function
  int depth_ = 0;                      // savepoint nesting inside the transaction
};

// The process's one SqlDriver, made on the first call; later calls return the same driver
// whatever their arguments (and the first call's error, when opening failed). A batch size of
// 0 becomes 1000. Single statements are atomic in SQLite and no table declares references, so
// the last two settings change nothing; they are taken for the callers' sake.
Result<Driver*> NewWithConfig(const std::filesystem::path& path, int batch_size,
                              bool skip_default_transaction, bool disable_foreign_keys);

}  // namespace pellar::driver::sqldriver

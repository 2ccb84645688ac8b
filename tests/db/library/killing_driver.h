/*
 * KillingDriver wraps a real driver and forwards every call unchanged. Before forwarding a write,
 * it bumps a shared write counter, and after each successful outermost transaction it bumps a
 * shared commit counter. The counters are passed as pointers, so the wrapper built for each nested
 * transaction keeps counting where its parent left off. KillAt sets the count at which the process
 * ends. Because _exit and SIGKILL skip destructors and atexit handlers, a crash test can then
 * reopen the database and see what the kill left behind.
 */
#pragma once
// A driver that ends its process as a kill does (nothing rolled back or closed): with
// `_exit(0)` when the `write`-th write is about to run, or with SIGKILL right after the
// `commit`-th outermost commit. Otherwise it ends the process with code 1 once an outermost
// transaction has committed, unless `commits_end` is off.

#include <signal.h>
#include <unistd.h>

#include "db/driver/driver.h"

namespace pellar::library {

// Both counts are compared after incrementing, so a count of 1 means the first write or commit.
struct KillAt {
  int write = 0;   // 0: never before a write
  int commit = 0;  // 0: never after a commit
  // When on, the process ends after the first successful outermost commit that SIGKILL did not
  // end. A commit value of 2 or more is therefore reached only with this off.
  bool commits_end = true;
};

class KillingDriver : public driver::Driver {
 public:
  KillingDriver(driver::Driver& real, KillAt at, int* writes, int* commits, int depth = 0)
      : real_(real), at_(at), writes_(writes), commits_(commits), depth_(depth) {}

  Status BatchCreate(std::span<driver::Record* const> records, int n) override {
    // The comma operator runs Write() first, so an exit at this write happens before the real
    // driver sees it and the write never reaches the database.
    return Write(), real_.BatchCreate(records, n);
  }
  Status BatchUpsert(std::span<const driver::Record* const> records, int n,
                     const ColumnNames& omit) override {
    return Write(), real_.BatchUpsert(records, n, omit);
  }
  Status Close() override { return real_.Close(); }
  Result<int64_t> Count(const driver::Record& r, const driver::Querier* q) override {
    return real_.Count(r, q);
  }
  Status Create(driver::Record& r) override { return Write(), real_.Create(r); }
  // CreateTable and Close are forwarded without counting, so test setup through this wrapper does
  // not move the write count.
  Status CreateTable(const driver::Record& r) override { return real_.CreateTable(r); }
  std::unique_ptr<driver::Cursor> Cursor(const driver::Record& r,
                                         const driver::Querier* q) override {
    return real_.Cursor(r, q);
  }
  Status Delete(const driver::Record& r, const driver::Querier* q) override {
    return Write(), real_.Delete(r, q);
  }
  Status DeleteAll(const driver::Record& r) override { return Write(), real_.DeleteAll(r); }
  Status DropTables(std::span<const driver::Record* const> records) override {
    return Write(), real_.DropTables(records);
  }
  Status Find(driver::RecordList& d, const driver::Querier* q) override { return real_.Find(d, q); }
  Status FindOne(driver::Record& d, const driver::Querier* q) override {
    return real_.FindOne(d, q);
  }
  Status Scan(const driver::Record& r, const driver::Querier* q, const CellsFunc& row) override {
    return real_.Scan(r, q, row);
  }
  Status Get(driver::Record& r) override { return real_.Get(r); }
  bool IsNotFoundErr(const pellar::Error& e) const override { return real_.IsNotFoundErr(e); }
  pellar::Error NewErrNotFound() const override { return real_.NewErrNotFound(); }
  Status Raw(std::string_view sql, driver::RecordList& d,
             const std::vector<driver::Value>& args) override {
    // Raw counts as a write whatever its SQL does, reads included.
    return Write(), real_.Raw(sql, d, args);
  }
  Status Save(driver::Record& r) override { return Write(), real_.Save(r); }
  Status Transaction(const TransactionFunc& fn) override {
    // The transaction's callback receives a wrapper one level deeper around the transaction's
    // driver, so writes inside the transaction are counted too.
    Status status = real_.Transaction([&](driver::Driver& tx) {
      KillingDriver inner(tx, at_, writes_, commits_, depth_ + 1);
      return fn(inner);
    });
    // Only depth 0 counts commits, since inner transactions are not committed until the outermost
    // one is. A failed transaction counts nothing.
    if (status && depth_ == 0) {
      // The signal is sent after the real commit returned, so the committed rows are on disk when
      // the process dies.
      if (++*commits_ == at_.commit) ::kill(::getpid(), SIGKILL);
      if (at_.commits_end) _exit(1);
    }
    return status;
  }
  Status Updates(const driver::Record& r, const driver::Querier* q,
                 const std::map<std::string, driver::Value>& values) override {
    return Write(), real_.Updates(r, q, values);
  }
  Status Upsert(const driver::Record& r, const ColumnNames& omit) override {
    return Write(), real_.Upsert(r, omit);
  }

 private:
  void Write() {
    // With write = 3, the first two writes run and the process exits as the third is about to run.
    // With 0 the pre-increment never matches, provided the counter starts at zero or above.
    if (++*writes_ == at_.write) _exit(0);
  }

  driver::Driver& real_;
  const KillAt at_;
  int* writes_;
  int* commits_;
  const int depth_;
};

}  // namespace pellar::library

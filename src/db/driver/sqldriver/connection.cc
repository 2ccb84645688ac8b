#include "db/driver/sqldriver/connection.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace pellar::driver::sqldriver {
namespace {

// Connections that open a new file at the same moment each try to switch it to WAL, and SQLite
// answers all but one "database is locked" at once, without the busy wait (waiting could
// deadlock them). Those try again until the busy time-out; once the file is in WAL mode the
// switch is a no-op.
Status UseWriteAheadLog(sqlite::Database& db, std::chrono::milliseconds busy_timeout) {
  using namespace std::chrono_literals;
  const auto give_up = std::chrono::steady_clock::now() + busy_timeout;
  for (auto pause = 1ms;; pause = std::min<std::chrono::milliseconds>(pause * 2, 50ms)) {
    auto status = db.Exec("PRAGMA journal_mode=WAL");
    if (status || (sqlite3_errcode(db.get()) & 0xff) != SQLITE_BUSY ||
        std::chrono::steady_clock::now() >= give_up)
      return status;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace

StatementLease::StatementLease(sqlite::Statement own) : own_(std::move(own)), stmt_(&*own_) {}

StatementLease::StatementLease(StatementLease&& other) noexcept
    : own_(std::move(other.own_)),
      stmt_(own_ ? &*own_ : other.stmt_),
      in_use_(std::exchange(other.in_use_, nullptr)) {
  other.stmt_ = nullptr;
}

StatementLease::~StatementLease() {
  if (stmt_ == nullptr) return;
  stmt_->Reset();
  if (in_use_ != nullptr) *in_use_ = false;
}

Result<std::unique_ptr<Connection>> Connection::Open(const std::filesystem::path& path,
                                                     std::chrono::milliseconds busy_timeout) {
  // A file that is missing or empty holds nothing yet: switching it to WAL, which writes its
  // first page through a rollback journal, goes unsynced (three syncs). A power cut leaves
  // that page whole or an empty file again, which the next open switches anew.
  std::error_code size_error;
  const bool empty = std::filesystem::file_size(path, size_error) == 0 || size_error;
  auto db = sqlite::Database::Open(path);
  if (!db) return Fail(db.error());
  std::unique_ptr<Connection> connection(new Connection(std::move(*db)));
  sqlite::Database& handle = connection->db_;
  if (auto status = handle.SetBusyTimeout(busy_timeout); !status) return Fail(status.error());
  // With WAL, NORMAL syncs at checkpoints: a crash never corrupts the file or loses a commit of
  // a process that went on running; only a power cut can undo the last commits. Set before the
  // switch otherwise, so that switching a file to WAL (its one transaction with a rollback
  // journal) syncs the journal once, not twice.
  if (auto status = handle.Exec(empty ? "PRAGMA synchronous=OFF" : "PRAGMA synchronous=NORMAL");
      !status)
    return Fail(status.error());
  // WAL lets readers run beside the one writer; it is kept in the file once set.
  if (auto status = UseWriteAheadLog(handle, busy_timeout); !status) {
    return Fail(status.error().wrap("journal mode"));
  }
  if (empty) {
    if (auto status = handle.Exec("PRAGMA synchronous=NORMAL"); !status)
      return Fail(status.error());
  }
  // Savepoints keep the pages they change in a sub-journal; in a file, a transaction of many
  // savepoints (a batch of uploads, each file its own) wrote most of its pages twice.
  if (auto status = handle.Exec("PRAGMA temp_store=MEMORY"); !status) return Fail(status.error());
  return connection;
}

Result<StatementLease> Connection::Prepare(const std::string& sql) {
  auto found = cache_.find(sql);
  if (found != cache_.end()) {
    Entry& entry = *found->second;
    if (!entry.in_use) {
      entry.in_use = true;
      return StatementLease(&entry.stmt, &entry.in_use);
    }
    auto stmt = db_.Prepare(sql);  // the same text is still stepping (an open cursor)
    if (!stmt) return Fail(stmt.error());
    return StatementLease(std::move(*stmt));
  }
  auto stmt = db_.Prepare(sql);
  if (!stmt) return Fail(stmt.error());
  if (!*stmt) return Fail("empty statement", ErrorCode::kInvalidArgument);
  if (cache_.size() >= kMaxCached) std::erase_if(cache_, [](auto& e) { return !e.second->in_use; });
  auto entry = std::make_unique<Entry>(Entry{std::move(*stmt), true});
  Entry& kept = *entry;
  cache_.emplace(sql, std::move(entry));
  return StatementLease(&kept.stmt, &kept.in_use);
}

}  // namespace pellar::driver::sqldriver

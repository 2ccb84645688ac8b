#include "lib/buckets/bucket_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellar::buckets {
namespace {

Error Closed() { return Error("bucket store is closed", ErrorCode::kClosed); }

// Resets the statement however the scope is left, so that it holds no lock or binding.
struct ResetOnExit {
  sqlite::Statement& stmt;
  ~ResetOnExit() { stmt.Reset(); }
};

// The least text above every text that begins with prefix; empty when there is none.
std::string PrefixEnd(std::string_view prefix) {
  std::string end(prefix);
  while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xFF) end.pop_back();
  if (!end.empty()) end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
  return end;
}

}  // namespace

Result<std::unique_ptr<BucketStore>> BucketStore::Open(const std::filesystem::path& file,
                                                       const Options& options) {
  auto open_error = [&](const Error& cause) { return Fail(cause.wrap(options.open_context)); };
  // Created here first so that the file, and SQLite's journal beside it, are private.
  bool empty = false;
  if (int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) {
    struct stat st {};
    empty = ::fstat(fd, &st) == 0 && st.st_size == 0;
    ::close(fd);
  }
  auto db = sqlite::Database::Open(file);
  if (!db) return open_error(db.error());
  sqlite::Database& conn = *db;
  if (auto timeout = conn.SetBusyTimeout(options.busy_timeout); !timeout)
    return open_error(timeout.error());
  // An empty file holds nothing to lose: its switch to WAL and the bucket's creation go
  // unsynced (five syncs, and a first start makes several such files). A power cut leaves
  // either what they wrote or an empty file, whose WAL SQLite then drops, or a WAL whose
  // checksums fail: the next open makes what is missing again. NORMAL follows.
  const bool unsynced_creation = options.write_ahead_log && empty;
  if (options.write_ahead_log) {
    // NORMAL first otherwise: switching a new file to WAL then syncs its rollback journal once.
    if (auto wal =
            conn.Exec(unsynced_creation ? "PRAGMA synchronous=OFF; PRAGMA journal_mode=WAL"
                                        : "PRAGMA synchronous=NORMAL; PRAGMA journal_mode=WAL");
        !wal)
      return open_error(wal.error());
  }
  // Exclusive locking keeps the write lock taken here for as long as the file
  // is open, so another process waits its busy time and fails.
  if (options.exclusive) {
    if (auto locked = conn.Exec("PRAGMA locking_mode=EXCLUSIVE"); !locked)
      return open_error(locked.error());
  }
  if (auto begun = conn.Exec("BEGIN IMMEDIATE"); !begun) return open_error(begun.error());
  Status created = options.upgrade ? options.upgrade(conn) : Status{};
  if (created) {
    created = conn.Exec("CREATE TABLE IF NOT EXISTS " + sqlite::QuoteIdentifier(options.bucket) +
                        " (key TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID; COMMIT");
  }
  if (!created) {
    (void)conn.Exec("ROLLBACK");
    return Fail(created.error().wrap(options.bucket_context));
  }
  if (unsynced_creation) {
    if (auto synced = conn.Exec("PRAGMA synchronous=NORMAL"); !synced)
      return open_error(synced.error());
  }
  std::unique_ptr<BucketStore> store(new BucketStore(options.bucket));
  thread::MutexLock lock(store->mutex_);  // not shared yet; taken for the checker
  store->db_ = std::move(*db);
  if (auto prepared = store->Prepare(); !prepared)
    return Fail(prepared.error().wrap(options.bucket_context));
  return store;
}

Status BucketStore::Prepare() {
  const std::string table = sqlite::QuoteIdentifier(bucket_);
  const std::string select = "SELECT key, value FROM " + table + " WHERE key >= ?1 ";
  const std::pair<sqlite::Statement*, std::string> statements[] = {
      {&get_, "SELECT value FROM " + table + " WHERE key = ?1"},
      {&put_, "INSERT INTO " + table +
                  " (key, value) VALUES (?1, ?2) "
                  "ON CONFLICT(key) DO UPDATE SET value = excluded.value"},
      {&delete_, "DELETE FROM " + table + " WHERE key = ?1"},
      {&delete_all_, "DELETE FROM " + table},
      {&from_, select + "ORDER BY key LIMIT ?2"},
      {&range_, select + "AND key < ?2 ORDER BY key LIMIT ?3"},
      {&keys_, "SELECT key FROM " + table + " ORDER BY key"},
  };
  for (const auto& [stmt, sql] : statements) {
    auto prepared = db_.Prepare(sql);
    if (!prepared) return Fail(prepared.error());
    *stmt = std::move(*prepared);
  }
  return {};
}

Status BucketStore::Put(std::string_view key, std::string_view value) {
  thread::MutexLock lock(mutex_);
  if (!open_) return Fail(Closed());
  ResetOnExit reset{put_};
  Status status = put_.BindText(1, key);
  if (status) status = put_.BindBlob(2, value);
  if (status) status = put_.Run();
  return status;
}

Result<std::string> BucketStore::Get(std::string_view key) {
  thread::MutexLock lock(mutex_);
  if (!open_) return Fail(Closed());
  ResetOnExit reset{get_};
  if (auto bound = get_.BindText(1, key); !bound) return Fail(bound.error());
  auto row = get_.Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail("no value under '" + std::string(key) + "'", ErrorCode::kNotFound);
  return std::string(get_.ColumnBlob(0));
}

Status BucketStore::Delete(std::string_view key) {
  thread::MutexLock lock(mutex_);
  if (!open_) return Fail(Closed());
  ResetOnExit reset{delete_};
  if (auto bound = delete_.BindText(1, key); !bound) return bound;
  return delete_.Run();
}

Status BucketStore::DeleteAll() {
  thread::MutexLock lock(mutex_);
  if (!open_) return Fail(Closed());
  ResetOnExit reset{delete_all_};
  return delete_all_.Run();
}

Result<std::vector<std::pair<std::string, std::string>>> BucketStore::Prefix(
    std::string_view prefix, int limit) {
  thread::MutexLock lock(mutex_);
  if (!open_) return Fail(Closed());
  const int64_t rows = limit > 0 ? limit : -1;  // SQLite reads a negative limit as none
  const std::string end = PrefixEnd(prefix);
  sqlite::Statement& stmt = end.empty() ? from_ : range_;
  ResetOnExit reset{stmt};
  Status bound = stmt.BindText(1, prefix);
  if (bound && !end.empty()) bound = stmt.BindText(2, end);
  if (bound) bound = stmt.BindInt64(end.empty() ? 2 : 3, rows);
  if (!bound) return Fail(bound.error());
  std::vector<std::pair<std::string, std::string>> entries;
  for (;;) {
    auto row = stmt.Step();
    if (!row) return Fail(row.error());
    if (!*row) return entries;
    entries.emplace_back(stmt.ColumnText(0), stmt.ColumnBlob(1));
  }
}

Result<std::vector<std::string>> BucketStore::Keys() {
  thread::MutexLock lock(mutex_);
  if (!open_) return Fail(Closed());
  ResetOnExit reset{keys_};
  std::vector<std::string> keys;
  for (;;) {
    auto row = keys_.Step();
    if (!row) return Fail(row.error());
    if (!*row) return keys;
    keys.emplace_back(keys_.ColumnText(0));
  }
}

Status BucketStore::Close() {
  thread::MutexLock lock(mutex_);
  if (!open_) return Fail(Closed());
  open_ = false;
  for (sqlite::Statement* stmt : {&get_, &put_, &delete_, &delete_all_, &from_, &range_, &keys_})
    *stmt = {};
  // With every statement finalized the connection closes at once (writing back
  // the log) and releases the file's lock.
  db_ = {};
  return {};
}

}  // namespace pellar::buckets

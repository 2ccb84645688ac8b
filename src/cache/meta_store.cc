#include "cache/meta_store.h"

#include <system_error>

#include "cache/errors.h"

namespace pellar::cache {
namespace {

constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS ItemMeta ("
    "ID TEXT PRIMARY KEY NOT NULL, Size INTEGER NOT NULL, Name TEXT NOT NULL, Ranges BLOB)";
constexpr std::string_view kColumns = "SELECT ID, Size, Name, Ranges FROM ItemMeta ";

// Ranges as pairs of 64-bit little-endian numbers; absent ranges are NULL.
std::string EncodeRanges(const Ranges& ranges) {
  std::string bytes;
  bytes.reserve(ranges.R.size() * 16);
  auto put = [&](int64_t v) {
    auto u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(u >> (8 * i)));
  };
  for (const Range& r : ranges.R) {
    put(r.Start);
    put(r.End);
  }
  return bytes;
}

Ranges DecodeRanges(std::string_view bytes) {
  Ranges ranges;
  auto get = [&](size_t at) {
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return static_cast<int64_t>(u);
  };
  for (size_t at = 0; at + 16 <= bytes.size(); at += 16) {
    ranges.R.push_back({get(at), get(at + 8)});
  }
  return ranges;
}

ItemMeta RowToMeta(const sqlite::Statement& row) {
  ItemMeta meta;
  meta.ID = std::string(row.ColumnText(0));
  meta.Size = static_cast<uint64_t>(row.ColumnInt64(1));
  meta.Name = std::string(row.ColumnText(2));
  if (row.ColumnType(3) != SQLITE_NULL) meta.ranges = DecodeRanges(row.ColumnBlob(3));
  return meta;
}

// The least text above every text that begins with prefix; empty when there is none.
std::string PrefixEnd(std::string_view prefix) {
  std::string end(prefix);
  while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xFF) end.pop_back();
  if (!end.empty()) end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
  return end;
}

Result<std::vector<ItemMeta>> Rows(sqlite::Statement& stmt) {
  std::vector<ItemMeta> metas;
  for (;;) {
    auto row = stmt.Step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    metas.push_back(RowToMeta(stmt));
  }
  return metas;
}

// Runs the steps in order up to the first failure.
template <class... Steps>
Status InOrder(Steps&&... steps) {
  Status result;
  ((result = result ? steps() : result), ...);
  return result;
}

// Resets the statement however the scope is left.
struct ResetOnExit {
  sqlite::Statement& stmt;
  ~ResetOnExit() { stmt.Reset(); }
};

}  // namespace

Result<std::unique_ptr<MetaStore>> MetaStore::Open(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!ec) {
    std::filesystem::permissions(folder, std::filesystem::perms(0755),
                                 std::filesystem::perm_options::replace, ec);
  }
  if (ec) {
    return Fail("could not make directory for cache metadata (" + folder.string() +
                "): " + ec.message());
  }
  std::filesystem::path file = folder / "data";
  auto db = sqlite::Database::Open(file);
  if (!db) return Wrap(db, "could not open cache metadata file " + file.string());
  // Set up on its own, then handed to the store.
  auto opened = InOrder([&] { return db->SetBusyTimeout(std::chrono::seconds(5)); },
                        [&] { return db->Exec("PRAGMA journal_mode=WAL"); },
                        [&] { return db->Exec("PRAGMA synchronous=NORMAL"); });
  if (!opened) return Wrap(opened, "could not open cache metadata file " + file.string());
  auto prepare = [&](sqlite::Statement& stmt, const std::string& sql) -> Status {
    auto prepared = db->Prepare(sql);
    if (!prepared) return std::unexpected(prepared.error());
    stmt = std::move(*prepared);
    return {};
  };
  std::string select(kColumns);
  sqlite::Statement save, one, from, range, keys, remove;
  auto ready = InOrder(
      [&] { return db->Exec(kSchema); },
      [&] {
        return prepare(save,
                       "INSERT OR REPLACE INTO ItemMeta (ID, Size, Name, Ranges) "
                       "VALUES (?1, ?2, ?3, ?4)");
      },
      [&] { return prepare(one, select + "WHERE ID = ?1"); },
      [&] { return prepare(from, select + "WHERE ID >= ?1 ORDER BY ID LIMIT ?2"); },
      [&] { return prepare(range, select + "WHERE ID >= ?1 AND ID < ?2 ORDER BY ID LIMIT ?3"); },
      [&] { return prepare(keys, "SELECT ID FROM ItemMeta"); },
      [&] { return prepare(remove, "DELETE FROM ItemMeta WHERE ID = ?1"); });
  if (!ready) return Wrap(ready, "could not initialize cache metadata bucket");
  std::unique_ptr<MetaStore> store(new MetaStore());
  {
    sync::MutexLock lock(store->mu_);
    store->db_ = std::move(*db);
    store->save_ = std::move(save);
    store->one_ = std::move(one);
    store->from_ = std::move(from);
    store->range_ = std::move(range);
    store->keys_ = std::move(keys);
    store->delete_ = std::move(remove);
  }
  return store;
}

Status MetaStore::Save(const ItemMeta& meta) {
  sync::MutexLock lock(mu_);
  if (closed_) return std::unexpected(CacheClosed());
  ResetOnExit reset{save_};
  std::string ranges = meta.ranges ? EncodeRanges(*meta.ranges) : std::string();
  Status bound = save_.BindText(1, meta.ID);
  if (bound) bound = save_.BindInt64(2, static_cast<int64_t>(meta.Size));
  if (bound) bound = save_.BindText(3, meta.Name);
  if (bound) bound = meta.ranges ? save_.BindBlob(4, ranges) : save_.BindNull(4);
  if (!bound) return bound;
  return save_.Run();
}

Result<ItemMeta> MetaStore::One(std::string_view id) {
  sync::MutexLock lock(mu_);
  if (closed_) return std::unexpected(CacheClosed());
  ResetOnExit reset{one_};
  if (auto bound = one_.BindText(1, id); !bound) return std::unexpected(bound.error());
  auto row = one_.Step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(NotFound());
  return RowToMeta(one_);
}

Result<std::vector<ItemMeta>> MetaStore::Prefix(std::string_view prefix, int limit) {
  sync::MutexLock lock(mu_);
  if (closed_) return std::unexpected(CacheClosed());
  int64_t rows = limit > 0 ? limit : -1;  // SQLite reads a negative limit as none
  std::string end = PrefixEnd(prefix);
  sqlite::Statement& stmt = end.empty() ? from_ : range_;
  ResetOnExit reset{stmt};
  auto bound = end.empty() ? InOrder([&] { return stmt.BindText(1, prefix); },
                                     [&] { return stmt.BindInt64(2, rows); })
                           : InOrder([&] { return stmt.BindText(1, prefix); },
                                     [&] { return stmt.BindText(2, end); },
                                     [&] { return stmt.BindInt64(3, rows); });
  if (!bound) return std::unexpected(bound.error());
  return Rows(stmt);
}

Result<std::set<std::string>> MetaStore::Keys() {
  sync::MutexLock lock(mu_);
  if (closed_) return std::unexpected(CacheClosed());
  ResetOnExit reset{keys_};
  std::set<std::string> keys;
  for (;;) {
    auto row = keys_.Step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    keys.emplace(keys_.ColumnText(0));
  }
  return keys;
}

Status MetaStore::Delete(std::string_view id) {
  sync::MutexLock lock(mu_);
  if (closed_) return std::unexpected(CacheClosed());
  ResetOnExit reset{delete_};
  if (auto bound = delete_.BindText(1, id); !bound) return bound;
  return delete_.Run();
}

Status MetaStore::Close() {
  sync::MutexLock lock(mu_);
  if (closed_) return std::unexpected(CacheClosed());
  closed_ = true;
  save_ = {};
  one_ = {};
  from_ = {};
  range_ = {};
  keys_ = {};
  delete_ = {};
  // With every statement finalized the connection closes at once, writing back the log.
  db_ = sqlite::Database();
  return {};
}

}  // namespace pellar::cache

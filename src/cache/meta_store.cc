/*
 * Keeps each cached item's record as a MessagePack blob in a SQLite-backed bucket store, keyed by
 * item ID. Open creates the folder and opens the store with a write-ahead log. It also hands the
 * store an upgrade step that moves rows of a column table into the bucket. Save and One pass
 * records through Encode and Decode, and every call turns the store's closed and not-found errors
 * into the cache's own through Mapped.
 */
#include "cache/meta_store.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "cache/errors.h"

namespace pellar::cache {
namespace {

constexpr std::string_view kBucket = "ItemMeta";

// The cache's own errors for the store's closed and missing records.
Error Mapped(const Error& e) {
  if (e.is(ErrorCode::kClosed)) return CacheClosed();
  if (e.is(ErrorCode::kNotFound)) return NotFound();
  return e;
}

// A record as MessagePack: {"ID", "Size", "Name", "Ranges": [[start, end], ...] or null}.
std::string Encode(const ItemMeta& meta) {
  // Absent ranges are written as null and present ones as an array, even an empty one, so a record
  // that only marks presence decodes back unchanged.
  nlohmann::json ranges = nullptr;
  if (meta.ranges) {
    ranges = nlohmann::json::array();
    for (const Range& r : meta.ranges->members) ranges.push_back({r.start, r.end});
  }
  std::vector<uint8_t> bytes = nlohmann::json::to_msgpack(
      {{"ID", meta.id}, {"Size", meta.size}, {"Name", meta.name}, {"Ranges", std::move(ranges)}});
  return std::string(bytes.begin(), bytes.end());
}

Result<ItemMeta> Decode(std::string_view bytes) {
  // With exceptions off, malformed input yields a discarded value that fails the object check
  // below; strict mode also refuses bytes left over after the first value.
  auto value = nlohmann::json::from_msgpack(bytes.begin(), bytes.end(), /*strict=*/true,
                                            /*allow_exceptions=*/false);
  auto bad = [] { return Fail("could not decode cache metadata record"); };
  if (!value.is_object()) return bad();
  const auto id = value.find("ID"), size = value.find("Size"), name = value.find("Name"),
             ranges = value.find("Ranges");
  // Size must be unsigned, so a negative or fractional size rejects the whole record.
  if (id == value.end() || !id->is_string() || size == value.end() || !size->is_number_unsigned() ||
      name == value.end() || !name->is_string() || ranges == value.end() ||
      !(ranges->is_null() || ranges->is_array()))
    return bad();
  ItemMeta meta{id->get<std::string>(), size->get<uint64_t>(), name->get<std::string>(), {}};
  if (ranges->is_array()) {
    // An empty array still yields present, empty ranges, unlike null.
    meta.ranges.emplace();
    for (const auto& r : *ranges) {
      if (!r.is_array() || r.size() != 2 || !r[0].is_number_integer() || !r[1].is_number_integer())
        return bad();
      meta.ranges->members.push_back({r[0].get<int64_t>(), r[1].get<int64_t>()});
    }
  }
  return meta;
}

// Ranges as earlier versions kept them in a column: pairs of 64-bit little-endian numbers.
Ranges ColumnRanges(std::string_view bytes) {
  Ranges ranges;
  auto get = [&](size_t at) {
    uint64_t u = 0;
    // Byte i is shifted left by 8*i, so the lowest byte comes first.
    for (int i = 0; i < 8; ++i) u |= uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return static_cast<int64_t>(u);
  };
  // Each range takes 16 bytes, start then end; trailing bytes short of a full pair are ignored, so
  // a 40-byte blob gives two ranges.
  for (size_t at = 0; at + 16 <= bytes.size(); at += 16)
    ranges.members.push_back({get(at), get(at + 8)});
  return ranges;
}

// Earlier versions kept the records in the columns ID, Size, Name and Ranges of
// a table named like the bucket: each row moves into the bucket, within the
// transaction that creates it.
Status UpgradeFromColumns(sqlite::Database& db) {
  auto probe = db.Prepare("SELECT 1 FROM pragma_table_info('ItemMeta') WHERE name = 'Ranges'");
  if (!probe) return Fail(probe.error());
  auto old_layout = probe->Step();
  if (!old_layout) return Fail(old_layout.error());
  // A table without a Ranges column, or no table at all, needs nothing.
  if (!*old_layout) return {};
  *probe = {};
  // The old table is renamed first so the bucket's name is free for the key-value table the rows
  // go into.
  if (auto renamed = db.Exec("ALTER TABLE ItemMeta RENAME TO ItemMetaColumns; "
                             "CREATE TABLE ItemMeta (key TEXT PRIMARY KEY, value BLOB NOT NULL) "
                             "WITHOUT ROWID");
      !renamed)
    return renamed;
  auto rows = db.Prepare("SELECT ID, Size, Name, Ranges FROM ItemMetaColumns");
  auto insert = db.Prepare("INSERT INTO ItemMeta (key, value) VALUES (?1, ?2)");
  if (!rows) return Fail(rows.error());
  if (!insert) return Fail(insert.error());
  for (;;) {
    auto row = rows->Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    ItemMeta meta{std::string(rows->ColumnText(0)),
                  static_cast<uint64_t>(rows->ColumnInt64(1)),
                  std::string(rows->ColumnText(2)),
                  {}};
    // A NULL blob keeps ranges absent, while an empty blob gives present, empty ranges.
    if (rows->ColumnType(3) != SQLITE_NULL) meta.ranges = ColumnRanges(rows->ColumnBlob(3));
    const std::string value = Encode(meta);
    Status put = insert->BindText(1, meta.id);
    if (put) put = insert->BindBlob(2, value);
    if (put) put = insert->Run();
    // The statement is reset after every row, failed or not, so the next row can bind to it.
    insert->Reset();
    if (!put) return put;
  }
  *rows = {};
  *insert = {};
  // rows and insert are cleared first, as SQLite does not drop a table while a statement is still
  // pending.
  return db.Exec("DROP TABLE ItemMetaColumns");
}

}  // namespace

Result<std::unique_ptr<MetaStore>> MetaStore::Open(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!ec) {
    // Replacing the mode gives 0755 even to a folder that already existed.
    std::filesystem::permissions(folder, std::filesystem::perms(0755),
                                 std::filesystem::perm_options::replace, ec);
  }
  if (ec) {
    return Fail("could not make directory for cache metadata (" + folder.string() +
                "): " + ec.message());
  }
  const std::filesystem::path file = folder / "data";
  auto store = buckets::BucketStore::Open(
      file, {.bucket = std::string(kBucket),
             .busy_timeout = std::chrono::seconds(5),
             .write_ahead_log = true,
             .upgrade = UpgradeFromColumns,
             .open_context = "could not open cache metadata file " + file.string(),
             .bucket_context = "could not initialize cache metadata bucket"});
  if (!store) return Fail(store.error());
  return std::unique_ptr<MetaStore>(new MetaStore(std::move(*store)));
}

Status MetaStore::Save(const ItemMeta& meta) {
  if (auto saved = store_->Put(meta.id, Encode(meta)); !saved) return Fail(Mapped(saved.error()));
  return {};
}

Result<ItemMeta> MetaStore::One(std::string_view id) {
  auto bytes = store_->Get(id);
  if (!bytes) return Fail(Mapped(bytes.error()));
  return Decode(*bytes);
}

Result<std::vector<ItemMeta>> MetaStore::Prefix(std::string_view prefix, int limit) {
  auto entries = store_->Prefix(prefix, limit);
  if (!entries) return Fail(Mapped(entries.error()));
  std::vector<ItemMeta> metas;
  // Skipped records leave fewer results than entries, so a limited call can return fewer than
  // `limit` even when more IDs match.
  metas.reserve(entries->size());
  for (const auto& [id, bytes] : *entries) {
    // A damaged record must not hide every other item of the cache.
    if (auto meta = Decode(bytes); meta) metas.push_back(std::move(*meta));
  }
  return metas;
}

Result<std::set<std::string>> MetaStore::Keys() {
  auto keys = store_->Keys();
  if (!keys) return Fail(Mapped(keys.error()));
  // The set orders the keys and collapses any duplicates.
  return std::set<std::string>(keys->begin(), keys->end());
}

Status MetaStore::Delete(std::string_view id) {
  if (auto deleted = store_->Delete(id); !deleted) return Fail(Mapped(deleted.error()));
  return {};
}

Status MetaStore::Close() {
  if (auto closed = store_->Close(); !closed) return Fail(Mapped(closed.error()));
  return {};
}

}  // namespace pellar::cache

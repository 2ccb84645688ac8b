/*
 * Tests for MetaStore, the record store kept in a SQLite file named data under a .metadata folder.
 * Exec writes raw SQL straight into that file to build an older table layout or an unreadable row.
 * The tests then open the store to check that it upgrades the older layout, keeps every record
 * across a reopen, and fails only the lookup of a row it cannot read.
 */
#include "cache/meta_store.h"

#include <gtest/gtest.h>

#include "cache/errors.h"
#include "lib/sqlite/database.h"
#include "testing/temp_dir.h"

namespace pellar::cache {
namespace {

// Pairs of 64-bit little-endian numbers, as earlier versions kept ranges in a column.
std::string ColumnRanges(std::initializer_list<std::pair<int64_t, int64_t>> ranges) {
  // Each value is written as 8 bytes, lowest first, from an unsigned copy. For example, the pair
  // {0, 10} gives 16 bytes, where byte 8 is 10 and the rest are zero.
  std::string bytes;
  for (auto [start, end] : ranges)
    for (int64_t v : {start, end})
      for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(uint64_t(v) >> (8 * i)));
  return bytes;
}

// Each call opens its own connection. The blob is bound as parameter 1 only when the statement has
// a parameter.
void Exec(const std::filesystem::path& file, const std::string& sql, const std::string& blob = {}) {
  auto db = sqlite::Database::Open(file);
  ASSERT_TRUE(db);
  auto stmt = db->Prepare(sql);
  ASSERT_TRUE(stmt) << stmt.error().message();
  if (stmt->ParameterCount() > 0) {
    ASSERT_TRUE(stmt->BindBlob(1, blob));
  }
  ASSERT_TRUE(stmt->Run());
}

TEST(MetaStoreTest, AFileOfTheColumnLayoutKeepsEveryRecord) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / ".metadata");
  const auto file = dir / ".metadata" / "data";
  Exec(file,
       "CREATE TABLE ItemMeta (ID TEXT PRIMARY KEY NOT NULL, Size "
       "INTEGER NOT NULL, "
       "Name TEXT NOT NULL, Ranges BLOB)");
  Exec(file, "INSERT INTO ItemMeta VALUES ('track/1', 100, 'a/1.mp3', ?1)",
       ColumnRanges({{0, 10}, {20, 100}}));
  // A NULL ranges column must come back as std::nullopt, not as an empty Ranges.
  Exec(file, "INSERT INTO ItemMeta VALUES ('art/2', 7, '2.jpg', NULL)");

  const ItemMeta saved{"track/3", 5, "3.flac", Ranges{{{0, 5}}}};
  // Listed in id order: art/2, then track/1, then track/3. All returns that order even though the
  // rows went in as track/1, art/2, track/3.
  const std::vector<ItemMeta> want = {
      {"art/2", 7, "2.jpg", std::nullopt},
      {"track/1", 100, "a/1.mp3", Ranges{{{0, 10}, {20, 100}}}},
      saved,
  };
  {
    auto store = MetaStore::Open(dir / ".metadata");
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE((*store)->Save(saved));
    ASSERT_TRUE((*store)->Close());
  }
  // Reopening after Close reads the file as the first Open left it.
  auto store = MetaStore::Open(dir / ".metadata");  // the upgrade ran once
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(*(*store)->All(), want);
  // With 1 as the second argument, only the first of the two track/ records comes back.
  EXPECT_EQ(*(*store)->Prefix("track/", 1), std::vector<ItemMeta>{want[1]});
  EXPECT_EQ(*(*store)->One("track/1"), want[1]);
  EXPECT_EQ(*(*store)->Keys(), (std::set<std::string>{"art/2", "track/1", "track/3"}));
}

TEST(MetaStoreTest, ADamagedRecordFailsAloneAndHidesNoOther) {
  testing::TempDir dir;
  {
    auto store = MetaStore::Open(dir / ".metadata");
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->Save({"good", 1, "good.mp3", std::nullopt}));
    ASSERT_TRUE((*store)->Close());
  }
  // Writes a row straight into ItemMeta that the store cannot read back as a record.
  Exec(dir / ".metadata" / "data", "INSERT INTO ItemMeta VALUES ('bad', ?1)", "\xc1 no record");
  auto store = MetaStore::Open(dir / ".metadata");
  ASSERT_TRUE(store);
  auto bad = (*store)->One("bad");
  ASSERT_FALSE(bad);
  // The error must not be kNotFound, so a damaged record is told apart from an absent one.
  EXPECT_FALSE(bad.error().is(ErrorCode::kNotFound));
  EXPECT_TRUE((*store)->One("missing").error().is(ErrorCode::kNotFound));
  auto all = (*store)->All();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().id, "good");
  ASSERT_TRUE((*store)->Close());
  // A second Close fails with the closed error.
  EXPECT_EQ((*store)->Close().error().message(), CacheClosed().message());
}

}  // namespace
}  // namespace pellar::cache

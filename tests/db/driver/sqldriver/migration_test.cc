/*
 * Checks how the driver builds and reshapes tables from record types, reading the result through a
 * separate SQLite connection on the fixture's file rather than through the driver. MigrationTest
 * adds Columns and Indexes, which report a table's declared column types, primary-key membership
 * and index names. Each test creates tables through driver_, or through a second driver when a
 * newer record type is at work, and compares those reports with the expected schema. The cases
 * cover a fresh table, a repeated creation, columns added or redefined with their rows kept, and
 * an index that names a column the record lacks.
 */
#include <gtest/gtest.h>

#include <set>

#include "db/driver/sqldriver/fixture.h"
#include "lib/sqlite/database.h"
#include "test_rows.pb.h"

namespace pellar::driver::sqldriver {
namespace {

class MigrationTest : public DriverTest {
 protected:
  struct Column {
    std::string type;
    bool key;
    bool operator==(const Column&) const = default;
  };
  // The table's columns and indexes as SQLite reports them, through a connection of our own.
  std::map<std::string, Column> Columns(const std::string& table) {
    auto db = sqlite::Database::Open(dir_ / "library");
    std::map<std::string, Column> columns;
    // table_info yields one row per column: field 1 is the name, 2 the declared type and 5 the
    // position in the primary key, which is 0 when the column is not part of it, so > 0 marks a
    // key column.
    auto stmt = db->Prepare("PRAGMA table_info(" + sqlite::QuoteIdentifier(table) + ")");
    while (*stmt->Step()) {
      std::string type(stmt->ColumnText(2));  // SQLite reports the usual types in upper case
      for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      columns[std::string(stmt->ColumnText(1))] = {type, stmt->ColumnInt64(5) > 0};
    }
    return columns;
  }
  std::set<std::string> Indexes(const std::string& table) {
    auto db = sqlite::Database::Open(dir_ / "library");
    // sqlite_master lists both the declared indexes and the automatic one SQLite makes for a
    // non-integer PRIMARY KEY, which is why sqlite_autoindex_tracks_1 is expected.
    auto stmt = db->Prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?");
    (void)stmt->BindText(1, table);
    std::set<std::string> names;
    while (*stmt->Step()) names.emplace(stmt->ColumnText(0));
    return names;
  }
};

TEST_F(MigrationTest, NewTableHasItsColumnsAndIndexes) {
  auto columns = Columns("tracks");
  EXPECT_EQ(columns.size(), 32u);
  EXPECT_EQ(columns["id"], (Column{"text", true}));
  EXPECT_EQ(columns["isDeleted"], (Column{"numeric", false}));
  EXPECT_EQ(columns["duration"], (Column{"real", false}));
  EXPECT_EQ(Indexes("tracks"),
            (std::set<std::string>{"idx_tracks_album_id", "idx_tracks_date_added",
                                   "idx_tracks_is_deleted", "idx_tracks_last_modified",
                                   "idx_tracks_normalized_name", "sqlite_autoindex_tracks_1"}));
  ASSERT_TRUE(driver_->CreateTable(test::QueueRow::default_instance()));
  // An integer primary key is SQLite's rowid column, which is why Create can assign keys 1, 2, ...
  // to queue rows.
  EXPECT_EQ(Columns("queue_rows")["id"], (Column{"integer", true}));
  EXPECT_EQ(Columns("queue_rows")["timestamp"], (Column{"datetime", false}));
  // Again: nothing changes.
  ASSERT_TRUE(driver_->CreateTable(api::Track::default_instance()));
  // The same count as before the repeat shows that a second CreateTable adds no column.
  EXPECT_EQ(Columns("tracks").size(), 32u);
}

TEST_F(MigrationTest, ExistingTableGainsColumnsAndChangedDefinitionsKeepingRows) {
  // The V1 type creates shelves with a text size and a legacy column, and two rows are stored
  // before any migration.
  ASSERT_TRUE(driver_->CreateTable(test::ShelfV1::default_instance()));
  for (const char* id : {"a", "b"}) {
    test::ShelfV1 shelf;
    shelf.set_id(id);
    shelf.set_name(std::string("shelf ") + id);
    shelf.set_size("12");
    shelf.set_legacy("old");
    ASSERT_TRUE(driver_->Create(shelf));
  }
  // A new process with the newer record type: a second driver over the same file.
  auto newer = OpenDriver();
  ASSERT_TRUE(newer->CreateTable(test::ShelfV2::default_instance()));

  auto columns = Columns("shelves");
  EXPECT_EQ(columns["size"], (Column{"integer", false}));  // redefined
  EXPECT_EQ(columns["label"], (Column{"text", false}));    // added
  EXPECT_EQ(columns["legacy"], (Column{"text", false}));   // never removed
  EXPECT_EQ(columns["id"], (Column{"text", true}));
  EXPECT_EQ(Indexes("shelves").count("idx_shelves_size"), 1u);
  EXPECT_EQ(Indexes("shelves").count("idx_shelves_label"), 1u);
  EXPECT_EQ(Indexes("shelves").count("idx_shelves_label_size"), 1u);  // over two columns

  test::ShelfV2 read;
  read.set_id("b");
  ASSERT_TRUE(newer->Get(read));
  EXPECT_EQ(read.name(), "shelf b");
  EXPECT_EQ(read.size(), 12);  // the text "12" took the integer column's affinity
  EXPECT_EQ(read.label(), "");
  // Both rows survived the change of size from text to integer.
  EXPECT_EQ(*newer->Count(read, nullptr), 2);

  // Back to the older type: redefined again, nothing removed.
  ASSERT_TRUE(driver_->CreateTable(test::ShelfV1::default_instance()));
  EXPECT_EQ(Columns("shelves")["size"], (Column{"text", false}));
  EXPECT_EQ(Columns("shelves").count("label"), 1u);
  // newer still reads the row after the table changed under it.
  ASSERT_TRUE(newer->Get(read));
  EXPECT_EQ(read.name(), "shelf b");
  ASSERT_TRUE(newer->Close());
}

TEST_F(MigrationTest, AnIndexOverAColumnTheRecordLacksFailsTheTable) {
  auto created = driver_->CreateTable(test::MisIndexed::default_instance());
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().message().find("names no column \"size\""), std::string::npos)
      << created.error().message();
  // The failed table leaves no index behind.
  EXPECT_TRUE(Indexes("misindexed").empty());
}

}  // namespace
}  // namespace pellar::driver::sqldriver

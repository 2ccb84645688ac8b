/*
 * Tests for the SQLite wrapper: Database::Open gives a result that is either a database or an
 * error, and Exec, Prepare and the statement's Bind, Step, Column and Reset calls report failures
 * the same way. Bind indices start at 1 and column indices at 0, and each error message carries
 * SQLite's own text.
 */
#include "lib/sqlite/database.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace pellar::sqlite {
namespace {

// Each test gets its own temporary directory, so a.db starts empty every time.
class DatabaseTest : public ::testing::Test {
 protected:
  pellar::testing::TempDir dir_;
};

TEST_F(DatabaseTest, BindsStepsAndReadsEveryKind) {
  auto db = Database::Open(dir_ / "a.db");
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE(db->Exec("CREATE TABLE t (i integer, r real, s text, b blob, n text)"));
  auto insert = db->Prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->BindInt64(1, -7));
  ASSERT_TRUE(insert->BindDouble(2, 2.5));
  ASSERT_TRUE(insert->BindText(3, "héllo"));
  // The length is passed explicitly, so the leading zero byte stays part of the blob.
  ASSERT_TRUE(insert->BindBlob(4, std::string_view("\0\1", 2)));
  ASSERT_TRUE(insert->BindNull(5));
  ASSERT_TRUE(insert->Run());
  // The table is empty before the insert, so exactly one row changes and its row id is 1.
  EXPECT_EQ(db->Changes(), 1);
  EXPECT_EQ(db->LastInsertRowId(), 1);

  auto select = db->Prepare("SELECT i, r, s, b, n FROM t");
  ASSERT_TRUE(select);
  // Step returns a result holding a bool: true while a row is ready to read, false once the rows
  // are used up.
  auto row = select->Step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(select->ColumnName(2), "s");
  EXPECT_EQ(select->ColumnInt64(0), -7);
  EXPECT_EQ(select->ColumnDouble(1), 2.5);
  EXPECT_EQ(select->ColumnText(2), "héllo");
  EXPECT_EQ(select->ColumnBlob(3), std::string_view("\0\1", 2));
  // The NULL bound above comes back with SQLite's own null type code.
  EXPECT_EQ(select->ColumnType(4), SQLITE_NULL);
  row = select->Step();
  ASSERT_TRUE(row);
  EXPECT_FALSE(*row);
}

TEST_F(DatabaseTest, ErrorsCarrySqliteMessages) {
  auto db = Database::Open(dir_ / "a.db");
  ASSERT_TRUE(db);
  auto bad = db->Prepare("SELEKT 1");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("syntax error"), std::string::npos);

  ASSERT_TRUE(db->Exec("CREATE TABLE t (id text PRIMARY KEY)"));
  ASSERT_TRUE(db->Exec("INSERT INTO t VALUES ('a')"));
  // A second insert of the same primary key must fail with SQLite's constraint message.
  auto again = db->Exec("INSERT INTO t VALUES ('a')");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "UNIQUE constraint failed: t.id");

  // Open does not create missing parent directories, so this path fails.
  auto missing = Database::Open(dir_ / "no" / "such" / "dir.db");
  EXPECT_FALSE(missing);
}

TEST_F(DatabaseTest, ResetAllowsReuseWithNewBindings) {
  auto db = Database::Open(dir_ / "a.db");
  ASSERT_TRUE(db);
  auto stmt = db->Prepare("SELECT ? + 1");
  ASSERT_TRUE(stmt);
  // One prepared statement is rebound on each pass: 1 gives 2 and 41 gives 42, with Reset run
  // before the next binding.
  for (int64_t i : {1, 41}) {
    ASSERT_TRUE(stmt->BindInt64(1, i));
    ASSERT_TRUE(*stmt->Step());
    EXPECT_EQ(stmt->ColumnInt64(0), i + 1);
    stmt->Reset();
  }
}

// The name is wrapped in double quotes and each inner double quote is doubled, so a"b becomes
// "a""b".
TEST(QuoteIdentifierTest, QuotesAndDoublesInnerQuotes) {
  EXPECT_EQ(QuoteIdentifier("tracks"), "\"tracks\"");
  EXPECT_EQ(QuoteIdentifier("-"), "\"-\"");
  EXPECT_EQ(QuoteIdentifier("a\"b"), "\"a\"\"b\"");
}

}  // namespace
}  // namespace pellar::sqlite

#include "db/driver/sqldriver/connection.h"

#include <gtest/gtest.h>

#include "testing/sync_counting_vfs.h"
#include "testing/temp_dir.h"

namespace pellar::driver::sqldriver {
namespace {

using namespace std::chrono_literals;

int64_t Synchronous(Connection& connection) {
  auto mode = connection.db().Prepare("PRAGMA synchronous");
  EXPECT_TRUE(mode && *mode->Step());
  return mode ? mode->ColumnInt64(0) : -1;
}

// A new file's switch to WAL writes nothing worth a sync; the commits after it keep NORMAL's
// durability, synced at the checkpoints (the last connection's close makes one).
TEST(ConnectionTest, ANewFileIsSwitchedToWriteAheadWithoutSyncsAndCommitsAsNormal) {
  testing::TempDir dir;
  testing::SyncCountingVfs syncs;
  {
    auto connection = Connection::Open(dir / "data", 1s);
    ASSERT_TRUE(connection) << connection.error().message();
    EXPECT_EQ(syncs.count(), 0);
    EXPECT_EQ(Synchronous(**connection), 1);  // NORMAL
    ASSERT_TRUE((*connection)->db().Exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)"));
  }
  EXPECT_GT(syncs.count(), 0);
  const int made = syncs.count();

  auto again = Connection::Open(dir / "data", 1s);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(Synchronous(**again), 1);
  auto mode = (*again)->db().Prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && *mode->Step());
  EXPECT_EQ(mode->ColumnText(0), "wal");
  auto rows = (*again)->db().Prepare("SELECT x FROM t");
  ASSERT_TRUE(rows && *rows->Step());
  EXPECT_EQ(rows->ColumnInt64(0), 1);
  EXPECT_EQ(syncs.count(), made);  // opening a file in WAL mode writes nothing
}

}  // namespace
}  // namespace pellar::driver::sqldriver

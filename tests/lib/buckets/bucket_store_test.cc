/*
 * Tests a key-value store kept in one file under a named bucket. It covers listing by byte prefix,
 * values and deletions that outlive closing and reopening, the kClosed error after Close, and an
 * upgrade callback whose failure leaves the file unchanged. It also counts the syncs made when a
 * write-ahead file is created and written. Each test opens its own store in a fresh temporary
 * directory through OpenIn.
 */
#include "lib/buckets/bucket_store.h"

#include <gtest/gtest.h>

#include "testing/sync_counting_vfs.h"
#include "testing/temp_dir.h"

namespace pellar::buckets {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Opens the file data in dir with the bucket things. On failure it records a non-fatal failure
// carrying the error's message and returns nullptr.
std::unique_ptr<BucketStore> OpenIn(const testing::TempDir& dir) {
  auto store = BucketStore::Open(dir / "data", {.bucket = "things"});
  EXPECT_TRUE(store) << store.error().message();
  return store ? std::move(*store) : nullptr;
}

TEST(BucketStoreTest, PrefixesListTheirKeysInByteOrder) {
  testing::TempDir dir;
  auto store = OpenIn(dir);
  // The keys mix ASCII with byte 0xff so the order is by unsigned byte: "ab" comes before "a\xff"
  // because 'b' is below 0xff, and "\xff" comes after "b". Each value is "v:" plus its key, so
  // every returned pair can be checked against its key.
  for (const char* key : {"b", "a/2", "a/1", "a\xff", "a\xff\xff", "ab", "\xff"})
    ASSERT_TRUE(store->Put(key, std::string("v:") + key));
  struct Case {
    std::string prefix;
    int limit;
    std::vector<std::string> keys;
  };
  // A limit of 0 returns every matching key, while a limit of 1 cuts "a/1" and "a/2" down to the
  // first. A prefix that matches nothing, "c", gives an empty list rather than an error.
  const Case cases[] = {
      {"", 0, {"a/1", "a/2", "ab", "a\xff", "a\xff\xff", "b", "\xff"}},
      {"a", 0, {"a/1", "a/2", "ab", "a\xff", "a\xff\xff"}},
      {"a/", 1, {"a/1"}},
      {"a\xff", 0, {"a\xff", "a\xff\xff"}},  // no text above the prefix: up to the end
      {"\xff", 0, {"\xff"}},
      {"c", 0, {}},
  };
  for (const Case& c : cases) {
    auto entries = store->Prefix(c.prefix, c.limit);
    ASSERT_TRUE(entries) << entries.error().message();
    std::vector<std::string> keys;
    for (const auto& [key, value] : *entries) {
      EXPECT_EQ(value, "v:" + key);
      keys.push_back(key);
    }
    EXPECT_EQ(keys, c.keys) << c.prefix;
  }
}

TEST(BucketStoreTest, ValuesAreBytesThatSurviveReopening) {
  testing::TempDir dir;
  // The value holds a zero byte and is built with an explicit length of 3, since a C string would
  // stop at the zero.
  const std::string bytes("\0\x01\xff", 3);
  {
    auto store = OpenIn(dir);
    // The overwrite of k and the deletion of gone both happen before the store is destroyed at the
    // end of the block. Reopening then checks that the last write won and that the deletion was
    // kept on disk.
    ASSERT_TRUE(store->Put("k", "old"));
    ASSERT_TRUE(store->Put("k", bytes));
    ASSERT_TRUE(store->Put("gone", "x"));
    ASSERT_TRUE(store->Delete("gone"));
  }
  auto store = OpenIn(dir);
  EXPECT_EQ(*store->Get("k"), bytes);
  auto gone = store->Get("gone");
  ASSERT_FALSE(gone);
  // A missing key is an error with kNotFound, not an empty value.
  EXPECT_TRUE(gone.error().is(ErrorCode::kNotFound));
  EXPECT_EQ(*store->Keys(), std::vector<std::string>{"k"});
  ASSERT_TRUE(store->DeleteAll());
  EXPECT_TRUE(store->Keys()->empty());
}

TEST(BucketStoreTest, EveryCallAfterCloseFailsAsClosed) {
  testing::TempDir dir;
  auto store = OpenIn(dir);
  ASSERT_TRUE(store->Close());
  EXPECT_TRUE(store->Put("k", "v").error().is(ErrorCode::kClosed));
  EXPECT_TRUE(store->Get("k").error().is(ErrorCode::kClosed));
  EXPECT_TRUE(store->Prefix("", 0).error().is(ErrorCode::kClosed));
  EXPECT_TRUE(store->Keys().error().is(ErrorCode::kClosed));
  EXPECT_TRUE(store->Delete("k").error().is(ErrorCode::kClosed));
  EXPECT_TRUE(store->DeleteAll().error().is(ErrorCode::kClosed));
  EXPECT_TRUE(store->Close().error().is(ErrorCode::kClosed));
}

TEST(BucketStoreTest, AFailedUpgradeLeavesTheFileAsItWas) {
  testing::TempDir dir;
  // The upgrade callback creates a table and then fails. The error returned is bucket_context
  // joined by ": " to the callback's message.
  auto failing =
      BucketStore::Open(dir / "data", {.bucket = "things",
                                       .upgrade = [](sqlite::Database& db) -> Status {
                                         if (auto made = db.Exec("CREATE TABLE half (x)"); !made)
                                           return made;
                                         return Fail("cannot upgrade");
                                       },
                                       .bucket_context = "could not prepare things"});
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), "could not prepare things: cannot upgrade");
  // Reopening the raw file and finding zero rows in sqlite_master shows that neither the table
  // made inside the failed upgrade nor the bucket was kept.
  auto db = sqlite::Database::Open(dir / "data");
  ASSERT_TRUE(db);
  auto tables = db->Prepare("SELECT count(*) FROM sqlite_master");
  ASSERT_TRUE(tables && *tables->Step());
  EXPECT_EQ(tables->ColumnInt64(0), 0);
}

// A new file's switch to WAL and its bucket hold nothing to lose and go unsynced; what is
// written after them keeps NORMAL's durability, synced at the checkpoints (closing makes one).
TEST(BucketStoreTest, ANewWriteAheadFileIsMadeWithoutSyncsAndItsCommitsAsNormal) {
  testing::TempDir dir;
  testing::SyncCountingVfs syncs;
  const Options options{.bucket = "things", .write_ahead_log = true};
  {
    auto store = BucketStore::Open(dir / "data", options);
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ(syncs.count(), 0);
    ASSERT_TRUE((*store)->Put("k", "v"));
    EXPECT_EQ(syncs.count(), 0);  // a commit to the WAL waits for the checkpoint
    ASSERT_TRUE((*store)->Close());
  }
  // Only Close brings the count above zero. Reopening then reads the value back, so the unsynced
  // creation and commit were not lost.
  EXPECT_GT(syncs.count(), 0);

  auto store = BucketStore::Open(dir / "data", options);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(*(*store)->Get("k"), "v");
}

}  // namespace
}  // namespace pellar::buckets

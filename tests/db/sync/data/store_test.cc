/*
 * Tests the sync cursor store backed by a single object file. Cursors set by kind name must
 * survive a reopen, and a file that cannot be read is reset to an empty record. A path that cannot
 * be written fails the call but still keeps the values in memory. Clear empties the file, and
 * SetSoon defers writes until its interval passes or Flush runs. Each test reads back what reached
 * disk by opening a second store on the same path.
 */
#include "db/sync/data/store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "storage/object_file_storage.h"
#include "testing/temp_dir.h"

namespace pellar::syncdata {
namespace {

Timestamp At(int64_t seconds, int32_t nanos) {
  Timestamp t;
  t.set_seconds(seconds);
  t.set_nanos(nanos);
  return t;
}

std::string Text(const std::optional<Timestamp>& t) {
  // A set cursor prints as seconds dot nanos, so At(1, 2) gives "1.2"; an unset one prints "-".
  return t ? std::to_string(t->seconds()) + "." + std::to_string(t->nanos()) : "-";
}

std::string Text(const Data& d) {
  // Fixed kind order, so a store holding only an albums cursor of 3.4 prints "- 3.4 - - -".
  return Text(d.artists) + " " + Text(d.albums) + " " + Text(d.tracks) + " " + Text(d.playlists) +
         " " + Text(d.playlists_items);
}

class StoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<Store> Open() {
    auto [store, status] = Store::Open(std::make_unique<storage::ObjectFileStorage>(path_));
    // EXPECT rather than ASSERT: a failed open is reported, and whatever store came back is still
    // returned to the caller.
    EXPECT_TRUE(status) << status.error().message();
    return std::move(store);
  }
  // The temporary stream truncates the file and closes at the end of the statement, so the bytes
  // are on disk before the next Open.
  void WriteFile(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string ReadFile() {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "sync-data";
};

TEST_F(StoreTest, KeepsTheCursorsWithTheirNanosecondsAcrossRestarts) {
  {
    auto store = Open();
    EXPECT_EQ(Text(store->GetData()), "- - - - -");
    ASSERT_TRUE(store->SetData({{"artists", At(1, 2)}, {"playlistsItems", At(1700000000, 999)}}));
    // "Tracks" lands in the tracks slot, and "noSuchKind" is dropped without failing the call, as
    // the read-back shows.
    ASSERT_TRUE(store->SetData({{"Tracks", At(5, 6)}, {"noSuchKind", At(7, 8)}}));
  }
  // The nanoseconds survive the round trip: 999 stays 999 and is not rounded to a coarser unit.
  EXPECT_EQ(Text(Open()->GetData()), "1.2 - 5.6 - 1700000000.999");
}

TEST_F(StoreTest, AFileThatCannotBeReadIsResetNotFatal) {
  const std::string cases[] = {
      "",                          // a new file: the empty record is written
      "not cbor at all \xff\xfe",  // garbage
      "\xa1\x67"
      "artists"
      "\x63"
      "bad",               // {"artists": "bad"}
      "\x83\x01\x02\x03",  // [1, 2, 3]
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    WriteFile(bytes);
    auto store = Open();
    EXPECT_EQ(Text(store->GetData()), "- - - - -");
    EXPECT_FALSE(ReadFile().empty());  // the empty record replaced what was there
    ASSERT_TRUE(store->Set("albums", At(3, 4)));
    EXPECT_EQ(Text(Open()->GetData()), "- 3.4 - - -");
  }
}

TEST_F(StoreTest, AnUnwritableFileIsAnErrorButTheStoreWorksInMemory) {
  // With a directory at the file's path, every write must fail.
  std::filesystem::create_directory(path_);  // a folder where the file should be
  auto [store, status] = Store::Open(std::make_unique<storage::ObjectFileStorage>(path_));
  ASSERT_TRUE(store);
  EXPECT_FALSE(status);
  // The Set reports the failed write, yet the line below shows the value was kept in memory.
  EXPECT_FALSE(store->Set("tracks", At(1, 0)));
  EXPECT_EQ(Text(store->GetData()), "- - 1.0 - -");
}

TEST_F(StoreTest, ClearForgetsEveryCursorOnDisk) {
  auto store = Open();
  ASSERT_TRUE(store->SetData({{"artists", At(1, 0)}, {"albums", At(2, 0)}}));
  ASSERT_TRUE(store->Clear());
  EXPECT_EQ(Text(store->GetData()), "- - - - -");
  EXPECT_EQ(Text(Open()->GetData()), "- - - - -");
}

TEST_F(StoreTest, WritesFromManyThreadsAllReachTheFile) {
  auto store = Open();
  const char* names[] = {"artists", "albums", "tracks", "playlists", "playlistsItems"};
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i)
    threads.emplace_back([&, i] {
      // Each thread owns one kind and writes nanos i, so the last write of each reads "10.i".
      for (int n = 1; n <= 10; ++n) ASSERT_TRUE(store->Set(names[i], At(n, i)));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Text(Open()->GetData()), "10.0 10.1 10.2 10.3 10.4");
}

TEST_F(StoreTest, SetsSoonReachTheFileOnceAnIntervalAndWhollyOnFlush) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(Open()->Set("tracks", At(1, 0)));
  auto store = Open();
  ASSERT_TRUE(store->SetSoon("tracks", At(2, 0), 1h));  // this store wrote nothing yet: at once
  ASSERT_TRUE(store->SetSoon("tracks", At(3, 0), 1h));
  ASSERT_TRUE(store->SetSoon("Albums", At(3, 0), 1h));
  EXPECT_EQ(Text(store->GetData()), "- 3.0 3.0 - -");
  EXPECT_EQ(Text(Open()->GetData()), "- - 2.0 - -");  // the file lags, and never leads
  ASSERT_TRUE(store->Flush());
  EXPECT_EQ(Text(Open()->GetData()), "- 3.0 3.0 - -");
  ASSERT_TRUE(store->SetSoon("tracks", At(4, 0), 1h));
  ASSERT_TRUE(store->Clear());  // a clear leaves nothing behind for a later flush
  ASSERT_TRUE(store->Flush());
  EXPECT_EQ(Text(Open()->GetData()), "- - - - -");
  // A zero interval is already due, so this write reaches the file at once.
  ASSERT_TRUE(store->SetSoon("tracks", At(5, 0), 0ms));
  EXPECT_EQ(Text(Open()->GetData()), "- - 5.0 - -");
}

}  // namespace
}  // namespace pellar::syncdata

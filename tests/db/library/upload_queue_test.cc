/*
 * Tests the upload queue: the order AcquireUploadItem and AcquireUploadItems hand rows out in, how
 * ResetStackedUploadItems puts interrupted and failed rows back in the queue, listing, deletion,
 * workers acquiring at once, and the JSON form UploadItemJSON gives the interface. Rows go
 * straight into the table through the driver with any status, priority, error, retry count and
 * timestamp, then are taken out through a Library over the same driver. An acquired row is marked
 * uploading, and an empty queue shows as the driver's not-found error.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "db/library/upload_item_json.h"
#include "fixture.h"
#include "lib/thread/mutex.h"

namespace pellar::library {
namespace {

class UploadQueueTest : public LibraryTest {
 protected:
  // Writes one row through the driver, not the library, so any status or retry count can be set;
  // the returned item carries the id Create gave it, which later tests pass to the library.
  UploadItem Insert(std::string path, int64_t timestamp,
                    UploadItemPriority priority = UploadItemPriorityUser, std::string error = "",
                    int retries = 0, UploadItemStatus status = UploadItemStatusQueued) {
    UploadItem item;
    item.set_file_path(std::move(path));
    item.set_timestamp(timestamp);
    item.set_priority(priority);
    item.set_error(std::move(error));
    item.set_retries(retries);
    item.set_status(status);
    EXPECT_TRUE(driver_->Create(item));
    return item;
  }

  // The paths in the order the queue hands them out, until it is empty.
  std::vector<std::string> Drain() {
    std::vector<std::string> paths;
    for (;;) {
      auto item = library().AcquireUploadItem();
      // Only not-found ends the drain as expected; any other error fails the test but still stops
      // the loop.
      if (!item) {
        EXPECT_TRUE(driver_->IsNotFoundErr(item.error())) << item.error().message();
        return paths;
      }
      // Acquiring marks the row uploading, so the next acquire moves on to another row.
      EXPECT_EQ(item->status(), UploadItemStatusUploading);
      paths.push_back(item->file_path());
    }
  }

  // A fresh Library on each call; all of them share driver_ and so see the same rows.
  Library library() const { return Library(*driver_); }
};

// Queued rows come first, user before watched priority even when the watched row is older, and
// older before newer within a priority; then failed rows with retries left; rows failed
// kMaxUploadRetries times, uploading rows and done rows are not handed out.
TEST_F(UploadQueueTest, HandOutOrder) {
  Insert("failed-user-old", 1, UploadItemPriorityUser, "timeout", 1, UploadItemStatusFailed);
  Insert("watched-old", 2, UploadItemPriorityWatched);
  Insert("user-new", 5);
  Insert("user-old", 3);
  Insert("worn-out", 0, UploadItemPriorityUser, "timeout", kMaxUploadRetries,
         UploadItemStatusFailed);
  Insert("interrupted", 0, UploadItemPriorityUser, "", 0, UploadItemStatusUploading);
  Insert("done", 0, UploadItemPriorityUser, "", 0, UploadItemStatusDone);
  EXPECT_EQ(Drain(),
            (std::vector<std::string>{"user-old", "user-new", "watched-old", "failed-user-old"}));
  // Seven rows were inserted and draining deletes none; the count of six leaves out the done row.
  EXPECT_EQ(*library().CountUploadItem(), 6);

  // After a restart the interrupted and failed rows are served again, from a clean slate.
  ASSERT_TRUE(library().ResetStackedUploadItems());
  // Every row but the done one, the worn-out row included, is queued again with error and retries
  // cleared.
  for (const UploadItem& row : All<UploadItem>()) {
    if (row.file_path() == "done") {
      EXPECT_EQ(row.status(), UploadItemStatusDone);
      continue;
    }
    EXPECT_EQ(row.status(), UploadItemStatusQueued) << row.file_path();
    EXPECT_EQ(row.error(), "");
    EXPECT_EQ(row.retries(), 0);
  }
  // All six rows not done are now handed out again.
  EXPECT_EQ(Drain().size(), 6u);
}

// A batch is in the one order over queued and failed rows alike: error, priority, age.
TEST_F(UploadQueueTest, ABatchKeepsTheOrderAcrossStatuses) {
  Insert("queued-with-error", 1, UploadItemPriorityUser, "z", 0, UploadItemStatusQueued);
  Insert("failed-a", 2, UploadItemPriorityUser, "a", 1, UploadItemStatusFailed);
  Insert("queued", 3);
  Insert("failed-b-watched", 0, UploadItemPriorityWatched, "b", 1, UploadItemStatusFailed);
  Insert("failed-b-user", 4, UploadItemPriorityUser, "b", 2, UploadItemStatusFailed);
  Insert("queued-watched", 0, UploadItemPriorityWatched);
  auto paths = [](const Result<std::vector<UploadItem>>& items) {
    std::vector<std::string> out;
    for (const UploadItem& item : *items) out.push_back(item.file_path());
    return out;
  };
  // The order traced: rows without error first, queued (user) before queued-watched though it is
  // older, then error "a", then error "b" with user before watched, then "z"; so a batch of three
  // takes queued, queued-watched and failed-a, and the next takes the remaining three.
  EXPECT_EQ(paths(library().AcquireUploadItems(3)),
            (std::vector<std::string>{"queued", "queued-watched", "failed-a"}));
  EXPECT_EQ(paths(library().AcquireUploadItems(10)),
            (std::vector<std::string>{"failed-b-user", "failed-b-watched", "queued-with-error"}));
  // With nothing left the batch is an empty list, not an error, since paths dereferences the
  // result.
  EXPECT_TRUE(paths(library().AcquireUploadItems(10)).empty());
}

// Rows a running upload holds keep their state through a reset; the others start afresh.
TEST_F(UploadQueueTest, AResetSparesTheHeldRows) {
  const UploadItem held =
      Insert("held", 1, UploadItemPriorityUser, "", 0, UploadItemStatusUploading);
  const UploadItem held_failed =
      Insert("held-failed", 2, UploadItemPriorityUser, "boom", 3, UploadItemStatusFailed);
  Insert("left", 3, UploadItemPriorityUser, "", 0, UploadItemStatusUploading);
  // Ids passed to the reset are spared: held stays uploading and held-failed stays failed with its
  // three retries, while left, uploading but not named, goes back to queued.
  ASSERT_TRUE(library().ResetStackedUploadItems({held.id(), held_failed.id()}));
  const auto rows = All<UploadItem>();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].status(), UploadItemStatusUploading);
  EXPECT_EQ(rows[1].status(), UploadItemStatusFailed);
  EXPECT_EQ(rows[1].retries(), 3);
  EXPECT_EQ(rows[2].status(), UploadItemStatusQueued);
  // left, queued without error, comes first and held-failed, still failed with retries left, after
  // it; held, still uploading, is not handed out.
  EXPECT_EQ(Drain(), (std::vector<std::string>{"left", "held-failed"}));
}

// Workers taking rows at once never get the same file, and together get every file.
TEST_F(UploadQueueTest, WorkersNeverShareARow) {
  // Sixty rows, four threads, each thread acquiring through its own Library until the queue
  // reports empty.
  constexpr int kRows = 60;
  for (int i = 0; i < kRows; ++i) Insert("file" + std::to_string(i), i);
  thread::Mutex mutex;
  std::multiset<std::string> taken;
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (auto item = library().AcquireUploadItem(); item; item = library().AcquireUploadItem()) {
        // taken is shared by all threads, so every insert happens under the mutex.
        thread::MutexLock lock(mutex);
        taken.insert(item->file_path());
      }
    });
  }
  for (auto& worker : workers) worker.join();
  // An equal count means all sixty rows were taken; an equal set size means none was taken twice.
  EXPECT_EQ(taken.size(), static_cast<size_t>(kRows));
  EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()).size(), taken.size());
}

// UploadItems lists every row not done, oldest first, including one failed kMaxUploadRetries
// times: "a" at 10 comes before "b" at 20.
TEST_F(UploadQueueTest, ListingSkipsDoneRowsOldestFirst) {
  Insert("b", 20);
  Insert("done", 5, UploadItemPriorityUser, "", 0, UploadItemStatusDone);
  Insert("a", 10, UploadItemPriorityWatched, "x", kMaxUploadRetries, UploadItemStatusFailed);
  auto cursor = library().UploadItems();
  std::vector<std::string> paths;
  while (cursor->Next()) {
    UploadItem row;
    ASSERT_TRUE(cursor->Decode(row));
    paths.push_back(row.file_path());
  }
  // Err and Close are checked after the loop, since Next returning false alone does not tell an
  // end from a read error.
  ASSERT_TRUE(cursor->Err());
  ASSERT_TRUE(cursor->Close());
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "b"}));
}

// DeleteUploadItem removes one row by id; DeleteUploadItems(true) then removes only the failed
// row, leaving the done and queued ones, and DeleteUploadItems(false) removes the rest.
TEST_F(UploadQueueTest, Deletion) {
  const UploadItem one = Insert("one", 1);
  Insert("failed", 2, UploadItemPriorityUser, "boom", 1, UploadItemStatusFailed);
  Insert("done", 3, UploadItemPriorityUser, "", 0, UploadItemStatusDone);
  Insert("queued", 4);
  ASSERT_TRUE(library().DeleteUploadItem(one.id()));
  ASSERT_TRUE(library().DeleteUploadItems(true));
  std::vector<std::string> left;
  for (const UploadItem& row : All<UploadItem>()) left.push_back(row.file_path());
  EXPECT_EQ(left, (std::vector<std::string>{"done", "queued"}));
  ASSERT_TRUE(library().DeleteUploadItems(false));
  EXPECT_TRUE(All<UploadItem>().empty());
}

TEST_F(UploadQueueTest, FailedStatusSaveHandsOutNothing) {
  Insert("only", 1);
  std::vector<UploadItem> none;
  // The trigger aborts every update of upload_items, so acquiring cannot mark the row uploading.
  ASSERT_TRUE(
      driver_->Raw("CREATE TRIGGER refuse BEFORE UPDATE ON upload_items BEGIN SELECT RAISE(ABORT, "
                   "'read-only'); END",
                   none));
  // The failed save makes the acquire fail with an error other than not-found, and the row is left
  // queued rather than handed out.
  auto item = library().AcquireUploadItem();
  ASSERT_FALSE(item);
  EXPECT_FALSE(driver_->IsNotFoundErr(item.error()));
  EXPECT_EQ(All<UploadItem>().at(0).status(), UploadItemStatusQueued);
}

// The id is written as a string, and a timestamp of zero leaves its key out entirely; once set,
// the timestamp is RFC 3339 text in UTC that keeps the fraction of a second, shown here as .25.
TEST_F(UploadQueueTest, JSONForm) {
  UploadItem item;
  item.set_id(12);
  item.set_file_path("/music/a.flac");
  item.set_is_album(true);
  nlohmann::json json = UploadItemJSON(item);
  EXPECT_EQ(json["id"], "12");
  EXPECT_EQ(json["filePath"], "/music/a.flac");
  EXPECT_EQ(json["isAlbum"], true);
  EXPECT_FALSE(json.contains("timestamp"));
  item.set_timestamp(1'700'000'000'250'000'000);
  EXPECT_EQ(UploadItemJSON(item)["timestamp"], "2023-11-14T22:13:20.25Z");
}

// The interface reads every member under its key, in the row's field order; the id as a text,
// which JavaScript does not round, and the time stamp as RFC 3339 in UTC.
TEST_F(UploadQueueTest, JSONFormHoldsEveryMemberUnderItsKey) {
  UploadItem item;
  item.set_id(9'007'199'254'740'993);  // above 2^53
  item.set_root_dir("/music");
  item.set_file_path("/music/a.flac");
  item.set_file_size(1234);
  item.set_artist("Artist");
  item.set_album("Album");
  item.set_track("Track");
  item.set_priority(UploadItemPriorityWatched);
  item.set_error("no route");
  item.set_timestamp(1'700'000'000'000'000'000);
  item.set_retries(2);
  item.set_status(UploadItemStatusFailed);
  item.set_retriable(true);
  // Enums appear as their numbers, priority 1 and status 2, and isAlbum appears as false although
  // unset, unlike a zero timestamp; a whole-second timestamp carries no fraction.
  EXPECT_EQ(UploadItemJSON(item), (nlohmann::ordered_json{{"id", "9007199254740993"},
                                                          {"rootDir", "/music"},
                                                          {"filePath", "/music/a.flac"},
                                                          {"fileSize", 1234},
                                                          {"artist", "Artist"},
                                                          {"album", "Album"},
                                                          {"track", "Track"},
                                                          {"isAlbum", false},
                                                          {"priority", 1},
                                                          {"error", "no route"},
                                                          {"timestamp", "2023-11-14T22:13:20Z"},
                                                          {"retries", 2},
                                                          {"status", 2},
                                                          {"retriable", true}}));
}

}  // namespace
}  // namespace pellar::library

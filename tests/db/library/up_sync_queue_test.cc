/*
 * Tests the up-sync queue: which queued changes fold into an existing row and which add one, that
 * only an up-syncing Library stores and announces rows, that announcements wait for the
 * transaction to commit, and how request data is stored as JSON and decoded again. Each test
 * builds a Library over the fixture's driver, queues changes through QueueUpSync or AddUpSyncItem,
 * then reads the rows back with All<UpSyncItem>() or raw SQL. Where announcements are counted, an
 * UpSyncEvents collects the announced items and is created before any change is queued.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "fixture.h"
#include "services/api/v1/api.pb.h"

namespace pellar::library {
namespace {

// One change of a case: its item type, its operation and which entry of records it names.
struct Change {
  ItemType type;
  UpSyncItemOp op;
  int record;  // index of the related record; -1: none (the records travel in data)
};

// Only the same update on the same type and record folds into one row; a create then an update,
// two records, two types on one record, deletions by id list and merges onto one target each keep
// their own row.
TEST_F(LibraryTest, DuplicateRule) {
  struct Case {
    const char* name;
    std::vector<Change> changes;
    // The number of queue rows expected once all changes of the case are queued.
    size_t rows;
  } cases[] = {
      {"same update twice",
       {{ItemTypeArtist, UpSyncItemOpUpdate, 0}, {ItemTypeArtist, UpSyncItemOpUpdate, 0}},
       1},
      {"create then update",
       {{ItemTypeAlbum, UpSyncItemOpCreate, 0}, {ItemTypeAlbum, UpSyncItemOpUpdate, 0}},
       2},
      {"two records",
       {{ItemTypeTrack, UpSyncItemOpUpdate, 0}, {ItemTypeTrack, UpSyncItemOpUpdate, 1}},
       2},
      {"same record, two kinds",
       {{ItemTypeTrack, UpSyncItemOpUpdate, 0}, {ItemTypePlaylistItem, UpSyncItemOpUpdate, 0}},
       2},
      {"deletions by list",
       {{ItemTypeTrack, UpSyncItemOpDelete, -1}, {ItemTypeTrack, UpSyncItemOpDelete, -1}},
       2},
      {"two merges into one target",
       {{ItemTypeArtist, UpSyncItemOpMerge, 0}, {ItemTypeArtist, UpSyncItemOpMerge, 0}},
       2},
  };
  // Two record ids shared by every case; index 0 or 1 in a Change picks one.
  const objectid::ObjectId records[] = {NewId(), NewId()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The queue is emptied before each case so the row count reflects that case alone.
    ASSERT_TRUE(driver_->DeleteAll(UpSyncItem::default_instance()));
    UpSyncEvents events;
    // Passing true gives a library whose QueueUpSync stores rows; the one-argument form stores
    // none.
    const Library library(*driver_, true);
    for (const Change& change : c.changes) {
      // A negative index names no record, so the change carries a ByIdsRequest with a fresh id as
      // its data.
      if (change.record < 0) {
        ::api::v1::ByIdsRequest request;
        request.add_ids(objectid::Hex(NewId()));
        ASSERT_TRUE(library.QueueUpSync(change.type, change.op, request));
      } else if (change.op == UpSyncItemOpMerge) {
        ::api::v1::MergeRequest request;
        *request.mutable_from() = NewId();
        *request.mutable_to() = records[change.record];
        // A merge row is built by hand: the encoded request is its data and the target record its
        // related id, and each merge has a fresh source id, so the two rows differ in data.
        auto data = EncodeData(request);
        ASSERT_TRUE(data);
        UpSyncItem item;
        item.set_type(change.type);
        item.set_op(change.op);
        *item.mutable_related_id() = records[change.record];
        item.set_data(*data);
        ASSERT_TRUE(library.AddUpSyncItem(item));
      } else {
        // A per-record change: the record id itself becomes the related id.
        ASSERT_TRUE(library.QueueUpSync(change.type, change.op, records[change.record]));
      }
    }
    // For example "same update twice" makes two changes but one row.
    EXPECT_EQ(All<UpSyncItem>().size(), c.rows);
    EXPECT_EQ(events.items().size(), c.changes.size());  // every change is announced
  }
}

// A row marked done no longer takes in the same update: queuing it again adds a second row that is
// not done, and the done row keeps its state and error.
TEST_F(LibraryTest, DoneRowNoLongerAbsorbs) {
  const Library library(*driver_, true);
  const objectid::ObjectId artist = NewId();
  ASSERT_TRUE(library.QueueUpSync(ItemTypeArtist, UpSyncItemOpUpdate, artist));
  // The first row carries the artist as related id and a positive timestamp.
  UpSyncItem row = All<UpSyncItem>().at(0);
  EXPECT_EQ(objectid::Hex(row.related_id()), objectid::Hex(artist));
  EXPECT_GT(row.timestamp(), 0);
  row.set_done(true);
  row.set_last_error("unavailable");
  // UpdateUpSyncItem writes done and last_error back onto the stored row, found by its id.
  ASSERT_TRUE(library.UpdateUpSyncItem(row));
  ASSERT_TRUE(library.QueueUpSync(ItemTypeArtist, UpSyncItemOpUpdate, artist));
  auto rows = All<UpSyncItem>();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].done());
  EXPECT_EQ(rows[0].last_error(), "unavailable");
  EXPECT_FALSE(rows[1].done());
}

// Updating a row whose id is in no table row fails with the driver's not-found error and inserts
// nothing.
TEST_F(LibraryTest, UpdateOfMissingRowIsNotFound) {
  const Library library(*driver_);
  UpSyncItem row;
  row.set_id(42);
  auto status = library.UpdateUpSyncItem(row);
  ASSERT_FALSE(status);
  EXPECT_TRUE(driver_->IsNotFoundErr(status.error()));
  EXPECT_TRUE(All<UpSyncItem>().empty());
}

// A Library built without the flag accepts QueueUpSync but neither stores nor announces; its
// UpSyncing() form does both.
TEST_F(LibraryTest, OnlyUpSyncingCopiesQueue) {
  UpSyncEvents events;
  const Library instance(*driver_);
  ASSERT_TRUE(instance.QueueUpSync(ItemTypeArtist, UpSyncItemOpCreate, NewId()));
  EXPECT_TRUE(All<UpSyncItem>().empty());
  EXPECT_TRUE(events.items().empty());
  ASSERT_TRUE(instance.UpSyncing().QueueUpSync(ItemTypeArtist, UpSyncItemOpCreate, NewId()));
  EXPECT_EQ(All<UpSyncItem>().size(), 1u);
  EXPECT_EQ(events.items().size(), 1u);
}

// Inside a transaction both the plain and the UpSyncing() calls of tx store a row, their
// announcements come only after commit, and a transaction that fails rolls back its row without
// announcing it.
TEST_F(LibraryTest, AnnouncedAfterCommitOnly) {
  // Each announcement checks, from another connection, that its row is already committed.
  std::atomic<int> visible = 0;
  // The callback runs once per announced item; visible reaches 2 only if both rows were already
  // committed when announced.
  UpSyncEvents events([&](const UpSyncItem&) {
    auto count = driver_->Count(UpSyncItem::default_instance(), nullptr);
    if (count && *count > 0) ++visible;
  });
  const Library library(*driver_, true);
  // tx already queues like an up-syncing library, since both its calls add a row: two are
  // expected.
  ASSERT_TRUE(library.Transaction([&](Library& tx) -> Status {
    if (Status s = tx.QueueUpSync(ItemTypeTrack, UpSyncItemOpCreate, NewId()); !s) return s;
    if (Status s = tx.UpSyncing().QueueUpSync(ItemTypeTrack, UpSyncItemOpCreate, NewId()); !s) {
      return s;
    }
    EXPECT_TRUE(events.items().empty());  // nothing announced while the transaction is open
    return {};
  }));
  EXPECT_EQ(events.items().size(), 2u);
  EXPECT_EQ(visible, 2);

  auto failed = library.Transaction([&](Library& tx) -> Status {
    if (Status s = tx.QueueUpSync(ItemTypeTrack, UpSyncItemOpCreate, NewId()); !s) return s;
    // Returning an error makes Transaction roll back, taking the queued row with it.
    return Fail("import failed");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(events.items().size(), 2u);  // the rolled-back row is not announced
  // Still only the two rows of the first transaction.
  EXPECT_EQ(All<UpSyncItem>().size(), 2u);
}

// A row that names no record stores SQL NULL in related_id, so an IS NULL query finds the
// deletion, while the update matches by its artist's hex id.
TEST_F(LibraryTest, RowsThatNameNoRecordStoreNoRelatedId) {
  const Library library(*driver_, true);
  ::api::v1::ByIdsRequest request;
  request.add_ids(objectid::Hex(NewId()));
  ASSERT_TRUE(library.QueueUpSync(ItemTypeTrack, UpSyncItemOpDelete, request));
  const objectid::ObjectId artist = NewId();
  ASSERT_TRUE(library.QueueUpSync(ItemTypeArtist, UpSyncItemOpUpdate, artist));

  std::vector<UpSyncItem> unrelated, related;
  // Raw runs the SQL directly and decodes each result row into the vector.
  ASSERT_TRUE(driver_->Raw("SELECT * FROM up_sync_items WHERE related_id IS NULL", unrelated));
  ASSERT_TRUE(driver_->Raw("SELECT * FROM up_sync_items WHERE related_id = ?", related,
                           {objectid::Hex(artist)}));
  ASSERT_EQ(unrelated.size(), 1u);
  EXPECT_EQ(unrelated[0].op(), UpSyncItemOpDelete);
  EXPECT_FALSE(unrelated[0].has_related_id());  // read back as none, not as an empty one
  ASSERT_EQ(related.size(), 1u);
  EXPECT_EQ(related[0].op(), UpSyncItemOpUpdate);
}

// Request data is stored as JSON ending in a newline, with track ids under the JSON name tracksIds
// as hex text; DecodeData reads it back and fails on a row without data or with cut-off JSON.
TEST_F(LibraryTest, RequestData) {
  ::api::v1::MoveTracksRequest request;
  *request.add_tracksids() = NewId();
  request.mutable_dstalbum()->set_name("Blue");
  const Library library(*driver_, true);
  ASSERT_TRUE(library.QueueUpSync(ItemTypeTrack, UpSyncItemOpMove, request));
  UpSyncItem row = All<UpSyncItem>().at(0);
  // A move names no single record, so related_id is unset or empty.
  EXPECT_FALSE(row.has_related_id() && !objectid::Hex(row.related_id()).empty());
  EXPECT_EQ(row.data().back(), '\n');
  EXPECT_NE(row.data().find("\"tracksIds\":[\"" + objectid::Hex(request.tracksids(0)) + "\"]"),
            std::string::npos);
  ::api::v1::MoveTracksRequest decoded;
  ASSERT_TRUE(DecodeData(row, decoded));
  EXPECT_EQ(decoded.dstalbum().name(), "Blue");
  EXPECT_EQ(objectid::Hex(decoded.tracksids(0)), objectid::Hex(request.tracksids(0)));

  // A default row has no data, so there is nothing to decode.
  EXPECT_FALSE(DecodeData(UpSyncItem(), decoded));
  UpSyncItem broken;
  broken.set_data("{\"tracksIds\":");
  EXPECT_FALSE(DecodeData(broken, decoded));
}

}  // namespace
}  // namespace pellar::library

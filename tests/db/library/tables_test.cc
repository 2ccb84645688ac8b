/*
 * Checks that Drop empties the artist, up-sync queue and upload tables together, and that the
 * tables exist again afterwards: a new artist row can be created and the upload count reads zero.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "services/api/v1/records.h"

namespace pellar::library {
namespace {

TEST_F(LibraryTest, DropEmptiesEveryTableQueuesIncluded) {
  CreateTables(*driver_);
  const Library library(*driver_);
  api::Artist artist;
  *artist.mutable_id() = NewId();
  ASSERT_TRUE(driver_->Create(artist));
  // UpSyncing() is used because a plain Library queues no rows, as OnlyUpSyncingCopiesQueue shows.
  ASSERT_TRUE(library.UpSyncing().QueueUpSync(ItemTypeArtist, UpSyncItemOpCreate, artist.id()));
  UploadItem upload;
  ASSERT_TRUE(driver_->Create(upload));
  library.Drop();
  EXPECT_TRUE(All<api::Artist>().empty());
  EXPECT_TRUE(All<UpSyncItem>().empty());
  EXPECT_TRUE(All<UploadItem>().empty());
  // The tables are there again and take new rows.
  ASSERT_TRUE(driver_->Create(artist));
  EXPECT_EQ(*library.CountUploadItem(), 0);
}

}  // namespace
}  // namespace pellar::library

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "services/api/v1/records.h"

namespace pellar::library {
namespace {

using api::Album;
using api::Artist;
using api::Track;

class WriteTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    CreateTables(*driver_);
  }

  std::vector<std::pair<int, int>> Queued() {  // (type, op) of each queued row
    std::vector<std::pair<int, int>> rows;
    for (const UpSyncItem& row : All<UpSyncItem>()) rows.emplace_back(row.type(), row.op());
    return rows;
  }
};

TEST_F(WriteTest, NewThenFoundRecords) {
  UpSyncEvents events;
  const Library library(*driver_);
  ASSERT_TRUE(library.Write(File("f1", "flac", {"Moment's Notice", "Locomotion"})));
  auto artists = All<Artist>();
  auto albums = All<Album>();
  auto tracks = All<Track>();
  ASSERT_EQ(artists.size(), 1u);
  ASSERT_EQ(albums.size(), 1u);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(artists[0].normalizedname(), "john coltrane");
  EXPECT_GT(artists[0].dateadded(), 0u);
  EXPECT_FALSE(artists[0].isdeleted().v());
  EXPECT_EQ(objectid::Hex(albums[0].artistid()), objectid::Hex(artists[0].id()));
  EXPECT_EQ(albums[0].format(), "flac");
  for (const Track& track : tracks) {
    EXPECT_EQ(objectid::Hex(track.albumid()), objectid::Hex(albums[0].id()));
    EXPECT_EQ(track.fileitemid(), "f1");
  }
  // The import writes through an up-syncing copy: artist, album and two tracks are queued.
  const std::vector<std::pair<int, int>> created = {{ItemTypeArtist, UpSyncItemOpCreate},
                                                    {ItemTypeAlbum, UpSyncItemOpCreate},
                                                    {ItemTypeTrack, UpSyncItemOpCreate},
                                                    {ItemTypeTrack, UpSyncItemOpCreate}};
  EXPECT_EQ(Queued(), created);
  EXPECT_EQ(events.items().size(), 4u);

  // The same file again finds everything; another format of the album is another album of
  // the same artist.
  ASSERT_TRUE(library.Write(File("f1", "flac", {"Moment's Notice", "Locomotion"})));
  EXPECT_EQ(All<Track>().size(), 2u);
  ASSERT_TRUE(library.Write(File("f2", "mp3", {"Locomotion"})));
  EXPECT_EQ(All<Artist>().size(), 1u);
  EXPECT_EQ(All<Album>().size(), 2u);
  EXPECT_EQ(All<Track>().size(), 3u);
}

TEST_F(WriteTest, EmptyFileItemIdWritesNothing) {
  const Library library(*driver_);
  auto status = library.Write(File("", "flac", {"A"}));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "qozcloud file item id is empty");
  EXPECT_TRUE(All<Artist>().empty());
}

TEST_F(WriteTest, LookUpFailureAbortsTheImport) {
  const Library library(*driver_);
  // An album table without its columns makes the album look-up fail (not "not found"); it
  // keeps those that the tracks' search index reads when the artist is written.
  std::vector<Album> none;
  ASSERT_TRUE(driver_->Raw("DROP TABLE albums", none));
  ASSERT_TRUE(
      driver_->Raw("CREATE TABLE albums (id text, artistId text, normalizedName text)", none));
  auto status = library.Write(File("f1", "flac", {"A"}));
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message().find("could not upsert album"), std::string::npos);
  EXPECT_TRUE(All<Artist>().empty());  // the artist's creation was rolled back
  EXPECT_TRUE(All<UpSyncItem>().empty());
}

class FinishUploadsTest : public WriteTest {
 protected:
  // Rows of files taken for upload.
  std::vector<int64_t> Rows(int count) {
    const Library library(*driver_);
    std::vector<int64_t> ids;
    for (int i = 0; i < count; ++i) {
      UploadItem row;
      row.set_file_path("/music/" + std::to_string(i) + ".flac");
      EXPECT_TRUE(library.AddUploadItem(row));
      EXPECT_TRUE(library.AcquireUploadItem());
      ids.push_back(row.id());
    }
    return ids;
  }
};

// The files of a batch are stored together; when one file's records fail, the others are
// stored all the same and only its row fails.
TEST_F(FinishUploadsTest, AFileWhoseRecordsFailFailsAlone) {
  std::vector<Artist> none;
  ASSERT_TRUE(
      driver_->Raw("CREATE TRIGGER refuse BEFORE INSERT ON artists WHEN NEW.name = "
                   "'Refused' BEGIN SELECT RAISE(ABORT, 'refused'); END",
                   none));
  const std::vector<int64_t> ids = Rows(3);
  std::vector<UploadOutcome> batch;
  batch.push_back({.row_id = ids[0], .info = File("7.1", "flac", {"One"}, "A", "Ann")});
  batch.push_back({.row_id = ids[1], .info = File("7.2", "flac", {"Two"}, "B", "Refused")});
  batch.push_back({.row_id = ids[2], .info = File("7.3", "flac", {"Three"}, "A", "Ann")});
  const auto saved = Library(*driver_).FinishUploads(std::move(batch));
  ASSERT_EQ(saved.size(), 3u);
  for (const auto& row : saved) ASSERT_TRUE(row) << row.error().message();
  EXPECT_EQ(saved[0]->status(), UploadItemStatusDone);
  EXPECT_EQ(saved[1]->status(), UploadItemStatusFailed);
  EXPECT_NE(saved[1]->error().find("could not upsert artist"), std::string::npos);
  EXPECT_EQ(saved[1]->retries(), 1);
  EXPECT_EQ(saved[2]->status(), UploadItemStatusDone);
  std::vector<std::string> names;
  for (const Track& track : All<Track>()) names.push_back(track.name());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Three"}));
  ASSERT_EQ(All<Artist>().size(), 1u);
  EXPECT_EQ(All<Album>().size(), 1u);
  std::map<int64_t, int> status;
  for (const UploadItem& row : All<UploadItem>()) status[row.id()] = row.status();
  EXPECT_EQ(status[ids[0]], UploadItemStatusDone);
  EXPECT_EQ(status[ids[1]], UploadItemStatusFailed);
  EXPECT_EQ(status[ids[2]], UploadItemStatusDone);
}

// A file queued twice and uploaded as one cloud file in the same batch gives one track, as
// when the second upload ends in a later batch.
TEST_F(FinishUploadsTest, TheSameFileTwiceInABatchGivesOneTrack) {
  const std::vector<int64_t> ids = Rows(2);
  std::vector<UploadOutcome> batch;
  for (int64_t id : ids) batch.push_back({.row_id = id, .info = File("7.1", "flac", {"One"})});
  for (const auto& row : Library(*driver_).FinishUploads(std::move(batch))) {
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status(), UploadItemStatusDone);
  }
  EXPECT_EQ(All<Track>().size(), 1u);
  EXPECT_EQ(All<Album>().size(), 1u);
}

}  // namespace
}  // namespace pellar::library

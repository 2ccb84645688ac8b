#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pellar::library

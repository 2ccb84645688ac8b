/*
 * Checks the TableDescription that Describe derives from an API message: table name, column names
 * and SQL types, the primary key, and index names, along with SnakeCase. Columns and Indexes
 * flatten a description into one string and one list, so each test compares a whole layout at
 * once, column order included. Fields without a column, such as userId, and messages that have no
 * table are checked as well.
 */
#include "db/schema/table.h"

#include <gtest/gtest.h>

#include "services/api/v1/records.h"

namespace pellar::schema {
namespace {

// Returns a reference to the description Describe's result points to. This outlives the local
// result because Describe hands back the same description on each call, as
// DescribeKeepsOneDescription checks.
const TableDescription& TableOf(const google::protobuf::Descriptor* message) {
  auto table = Describe(*message);
  EXPECT_TRUE(table) << table.error().message();
  return **table;
}

// Gives "name:type" for each column in order, adds ":pk" for the primary key and joins them with
// commas, for example "id:text:pk,name:text".
std::string Columns(const TableDescription& table) {
  std::string text;
  for (const Column& c : table.columns) {
    text += (text.empty() ? "" : ",") + c.name + ":" + c.type + (c.primary_key ? ":pk" : "");
  }
  return text;
}

// Index names in column order. A column whose index name is empty has no index and is skipped.
std::vector<std::string> Indexes(const TableDescription& table) {
  std::vector<std::string> names;
  for (const Column& c : table.columns) {
    if (!c.index.empty()) names.push_back(c.index);
  }
  return names;
}

TEST(TableTest, ArtistsColumnsFollowTheFields) {
  const TableDescription& t = TableOf(api::Artist::descriptor());
  EXPECT_EQ(t.name, "artists");
  EXPECT_EQ(Columns(t),
            "dateAdded:integer,id:text:pk,isDeleted:numeric,lastModified:integer,name:text,"
            "normalizedName:text,albumsCount:integer,artworkHash:text");
  EXPECT_EQ(Indexes(t),
            (std::vector<std::string>{"idx_artists_date_added", "idx_artists_is_deleted",
                                      "idx_artists_last_modified", "idx_artists_normalized_name"}));
  ASSERT_NE(t.key, nullptr);
  EXPECT_EQ(t.key->name, "id");
  // A field without a column is not found by its name, so Find returns null.
  EXPECT_EQ(t.Find("userId"), nullptr);
  EXPECT_EQ(t.Find("artworkUrl"), nullptr);
}

TEST(TableTest, AlbumsHaveNoDateIndexAndNoNestedArtist) {
  const TableDescription& t = TableOf(api::Album::descriptor());
  EXPECT_EQ(t.name, "albums");
  EXPECT_EQ(Columns(t),
            "artistId:text,artworkFileItemId:text,artworkHash:text,dateAdded:integer,format:text,"
            "id:text:pk,isCompilation:numeric,isDeleted:numeric,lastModified:integer,name:text,"
            "normalizedName:text,releaseYear:integer,tracksCount:integer");
  EXPECT_EQ(Indexes(t), (std::vector<std::string>{
                            "idx_albums_artist_id", "idx_albums_format", "idx_albums_is_deleted",
                            "idx_albums_last_modified", "idx_albums_normalized_name"}));
}

TEST(TableTest, TracksAndPlaylists) {
  const TableDescription& tracks = TableOf(api::Track::descriptor());
  EXPECT_EQ(tracks.name, "tracks");
  EXPECT_EQ(tracks.columns.size(), 32u);  // 33 fields, userId not stored
  EXPECT_EQ(tracks.Find("duration")->type, "real");
  EXPECT_EQ(tracks.Find("partial")->type, "numeric");
  EXPECT_EQ(tracks.Find("localId")->type, "text");
  // localId is the last column.
  EXPECT_EQ(tracks.columns.back().name, "localId");
  EXPECT_EQ(Indexes(tracks),
            (std::vector<std::string>{"idx_tracks_album_id", "idx_tracks_date_added",
                                      "idx_tracks_is_deleted", "idx_tracks_last_modified",
                                      "idx_tracks_normalized_name"}));
  const TableDescription& playlists = TableOf(api::Playlist::descriptor());
  EXPECT_EQ(Columns(playlists),
            "dateAdded:integer,id:text:pk,isDeleted:numeric,lastModified:integer,name:text,"
            "normalizedName:text,tracksCount:integer,artworkHash:text");
}

TEST(TableTest, PlaylistItemsKeepTheArtworkAddressInColumnHyphen) {
  const TableDescription& t = TableOf(api::PlaylistItem::descriptor());
  EXPECT_EQ(t.name, "playlist_items");
  ASSERT_GE(t.columns.size(), 4u);
  // The artworkUrl field is stored in the fourth column, named "-". Find by the field's name
  // therefore returns null, while the column's field still points at artworkUrl.
  EXPECT_EQ(t.columns[3].name, "-");
  EXPECT_EQ(t.columns[3].field->name(), "artworkUrl");
  EXPECT_EQ(t.columns[3].type, "text");
  EXPECT_EQ(t.Find("artworkUrl"), nullptr);
  EXPECT_EQ(t.columns.size(), 37u);
  EXPECT_EQ(Indexes(t),
            (std::vector<std::string>{
                "idx_playlist_items_date_added", "idx_playlist_items_is_deleted",
                "idx_playlist_items_last_modified", "idx_playlist_items_normalized_name",
                "idx_playlist_items_playlist_id"}));
}

TEST(TableTest, DescribeKeepsOneDescriptionAndRefusesMessagesWithoutTable) {
  auto a = Describe(*api::Track::descriptor());
  auto b = Describe(*api::Track::descriptor());
  ASSERT_TRUE(a && b);
  // Two calls for the same message give equal results, so one description is kept per message.
  EXPECT_EQ(*a, *b);
  auto none = Describe(*qozcloud::protobuf::ObjectId::descriptor());
  ASSERT_FALSE(none);
  // A message without a table gives an error that names its full message name.
  EXPECT_EQ(none.error().message(), "message qozcloud.protobuf.ObjectId has no table");
}

TEST(TableTest, SnakeCase) {
  // Each capital starts a new word joined by an underscore, and digits stay with their word:
  // "fileItemSha1" gives "file_item_sha1".
  EXPECT_EQ(SnakeCase("normalizedName"), "normalized_name");
  EXPECT_EQ(SnakeCase("fileItemSha1"), "file_item_sha1");
  EXPECT_EQ(SnakeCase("id"), "id");
}

}  // namespace
}  // namespace pellar::schema

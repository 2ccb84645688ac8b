/*
 * Checks the playlist commands end to end: creating items from tracks, cloud files and addresses,
 * placing them, creating, renaming and deleting playlists, and editing items. Tracks and their
 * albums are written straight through the driver, while the commands go over the WebSocket. Each
 * test reads back the stored rows, the live order as address@orderNum, and the up-sync rows as
 * type/op/id. In those rows 4 is a playlist and 5 an item, and ops 1, 2 and 3 are create, update
 * and delete.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "fakes/artwork_uploader.h"
#include "lib/utils/normalize.h"
#include "playlist_fixture.h"

namespace pellar::library {
namespace {

using Rows = std::vector<std::string>;

// Adds helpers that write tracks and local files directly, beside the WebSocket helpers of
// PlaylistWsTest.
class PlaylistsTest : public PlaylistWsTest {
 protected:
  // A live track (with its album's artwork hash) in the library.
  api::Track AddTrack(const std::string& name, const std::string& file_item_id,
                      bool deleted = false) {
    // Each track gets an album of its own, so the hash "art-<name>" shows which album an item's
    // artwork came from. The track is marked offline with "true", so items can be checked not to
    // copy that mark.
    api::Album album;
    *album.mutable_id() = NewId();
    album.set_name("Album of " + name);
    album.set_artworkhash("art-" + name);
    EXPECT_TRUE(driver_->Create(album));
    api::Track track;
    *track.mutable_id() = NewId();
    *track.mutable_albumid() = album.id();
    track.set_name(name);
    track.set_normalizedname(name);
    track.set_artistname("Artist " + name);
    track.set_duration(61.5);
    track.set_fileitemid(file_item_id);
    track.set_localid("true");
    track.mutable_isdeleted()->set_v(deleted);
    EXPECT_TRUE(driver_->Create(track));
    return track;
  }
  // Writes the bytes to a file in the test directory and returns its path, for commands that take
  // a local artwork file.
  std::string File(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
};

TEST_F(PlaylistsTest, ItemsFromTracksCloudFilesAndAddressesIntoAPlaylistMadeByName) {
  const api::Track by_id = AddTrack("Naima", "file-1");
  const api::Track by_file = AddTrack("Equinox", "file-2");
  const api::Track gone = AddTrack("Gone", "file-3", true);
  // The entries are: a track by id, a track found by its file id, an address, an empty entry, a
  // deleted track, and the first track again. The empty entry and the deleted track are not
  // stored. The repeated track is stored as a second item with an id of its own.
  const Json answer =
      Ok("createPlaylistItems", {{"playlist", {{"name", "Road Trip"}}},
                                 {"position", 0},
                                 {"items",
                                  {{{"relatedTrackId", objectid::Hex(by_id.id())}},
                                   {{"fileItemId", "file-2"}},
                                   {{"itemUrl", "http://radio.example/stream"}},
                                   Json::object(),
                                   {{"relatedTrackId", objectid::Hex(gone.id())}},
                                   {{"relatedTrackId", objectid::Hex(by_id.id())}}}}});
  // Every entry is answered; those not stored carry no identifier.
  ASSERT_EQ(answer.size(), 6u);
  EXPECT_TRUE(answer[3]["id"].is_null());
  EXPECT_TRUE(answer[4]["id"].is_null());
  for (int i : {0, 1, 2, 5}) EXPECT_TRUE(answer[i]["id"].is_string()) << i;
  EXPECT_NE(answer[0]["id"], answer[5]["id"]);
  // The reply keeps the positions as sent, 0 to 5, although the four stored items are numbered 0
  // to 3.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(answer[i]["orderNum"], i);

  const std::vector<api::Playlist> playlists = All<api::Playlist>();
  ASSERT_EQ(playlists.size(), 1u);
  const std::string playlist = objectid::Hex(playlists[0].id());
  EXPECT_EQ(playlists[0].name(), "Road Trip");
  EXPECT_EQ(playlists[0].normalizedname(), "road trip");
  // Only the four stored items are counted.
  EXPECT_EQ(playlists[0].trackscount(), 4u);
  EXPECT_GT(playlists[0].dateadded(), 0u);

  const std::vector<api::PlaylistItem> items = Items(playlist);
  ASSERT_EQ(items.size(), 4u);
  // Copied from the track, artwork from its album; the offline mark is not copied.
  EXPECT_EQ(items[0].name(), "Naima");
  EXPECT_EQ(items[0].artistname(), "Artist Naima");
  EXPECT_EQ(items[0].duration(), 61.5);
  EXPECT_EQ(items[0].relatedtrackid(), objectid::Hex(by_id.id()));
  EXPECT_EQ(items[0].artworkhash(), "art-Naima");
  EXPECT_EQ(items[0].localid(), "");
  EXPECT_EQ(items[0].lastmodified(), 0u);
  EXPECT_NE(objectid::Hex(items[0].id()), objectid::Hex(by_id.id()));
  // An item found by file id copies the track's name but leaves the related track id empty.
  EXPECT_EQ(items[1].name(), "Equinox");
  EXPECT_EQ(items[1].relatedtrackid(), "");
  EXPECT_EQ(items[1].fileitemid(), "file-2");
  EXPECT_EQ(items[2].itemurl(), "http://radio.example/stream");
  EXPECT_EQ(items[2].name(), "");
  EXPECT_EQ(items[2].artworkhash(), "");
  // Items made from tracks and files have no address, hence "@0" and "@3".
  EXPECT_EQ(Order(playlist), (Rows{"@0", "@1", "http://radio.example/stream@2", "@3"}));

  // The playlist's create, one create of exactly the stored items, and the update of the last
  // item, which the skipped entries moved from 5 to 3.
  const std::vector<UpSyncItem> queued = All<UpSyncItem>();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(QueuedSince(0)[0], "4/1/" + playlist);
  EXPECT_EQ(QueuedSince(0)[2], "5/2/" + answer[5]["id"].get<std::string>());
  EXPECT_EQ(queued[1].type(), ItemTypePlaylistItem);
  EXPECT_EQ(queued[1].op(), UpSyncItemOpCreate);
  // The create row is not tied to one record; it carries the playlist and all four items in its
  // data.
  EXPECT_FALSE(queued[1].has_related_id() && !objectid::Hex(queued[1].related_id()).empty());
  ::api::v1::PlaylistItemsCreateReqRes data;
  ASSERT_TRUE(DecodeData(queued[1], data));
  EXPECT_EQ(objectid::Hex(data.playlist().id()), playlist);
  ASSERT_EQ(data.items_size(), 4);
  EXPECT_EQ(data.items(1).name(), "Equinox");
}

TEST_F(PlaylistsTest, ItemsGoAtTheirPositionInAGivenPlaylist) {
  const std::string playlist = PlaylistOf("P", {"a", "b", "c"});
  struct Case {
    std::string url;
    int position;
    Rows expected;
  };
  // The cases share one playlist, each adding to what the previous one left. Position 1000 lands
  // at the end, at number 5.
  for (const Case& c : std::vector<Case>{
           {"first", 0, {"first@0", "a@1", "b@2", "c@3"}},
           {"middle", 2, {"first@0", "a@1", "middle@2", "b@3", "c@4"}},
           {"end", 1000, {"first@0", "a@1", "middle@2", "b@3", "c@4", "end@5"}},
       }) {
    SCOPED_TRACE(c.url);
    Ok("createPlaylistItems", {{"playlist", {{"id", playlist}}},
                               {"items", {{{"itemUrl", c.url}}}},
                               {"position", c.position}});
    EXPECT_EQ(Order(playlist), c.expected);
    EXPECT_EQ(StoredPlaylist(playlist).trackscount(), c.expected.size());
  }
  // Unlike reorder and move, which clamp a negative position, creating items refuses it.
  EXPECT_FALSE(
      Err("createPlaylistItems",
          {{"playlist", {{"id", playlist}}}, {"items", {{{"itemUrl", "x"}}}}, {"position", -1}})
          .empty());
}

TEST_F(PlaylistsTest, ItemsWithoutAPlaylistAreRefusedBeforeAnythingIsWritten) {
  const api::Track track = AddTrack("Naima", "file-1");
  const Json items = {{{"relatedTrackId", objectid::Hex(track.id())}}};
  // A null playlist, an empty one and one with an empty name are all refused with the same
  // message.
  for (const Json& playlist : {Json(), Json::object(), Json{{"name", ""}}}) {
    SCOPED_TRACE(playlist.dump());
    EXPECT_EQ(Err("createPlaylistItems", {{"playlist", playlist}, {"items", items}}),
              "a playlist id or name is required");
  }
  const std::string missing = objectid::Hex(NewId());
  // An id that names no playlist is refused; no playlist is created for it.
  EXPECT_EQ(Err("createPlaylistItems", {{"playlist", {{"id", missing}}}, {"items", items}}),
            "could not find related playlist: record not found");
  // No items: nothing happens, not even the playlist named.
  EXPECT_EQ(
      Ok("createPlaylistItems", {{"playlist", {{"name", "Empty"}}}, {"items", Json::array()}}),
      Json::array());
  EXPECT_TRUE(All<api::PlaylistItem>().empty());
  EXPECT_TRUE(All<api::Playlist>().empty());
  EXPECT_EQ(QueuedCount(), 0u);
}

TEST_F(PlaylistsTest, CreateRenameAndArtwork) {
  fakes::FakeArtwork artwork;
  // Artwork uploads go to the fake, which a later step sets to fail.
  uploader_ = &artwork;
  const Json first = Ok("createPlaylist", {{"name", "Mix"}});
  const Json second = Ok("createPlaylist", {{"name", "Mix"}});
  // Names need not be unique: a second "Mix" is a new playlist, and each one is queued as created.
  EXPECT_NE(first["id"], second["id"]);
  EXPECT_EQ(first["name"], "Mix");
  EXPECT_EQ(first["normalizedName"], "mix");
  EXPECT_EQ(first["tracksCount"], 0);
  EXPECT_EQ(first["lastModified"], 0);
  const std::string id = first["id"];
  EXPECT_EQ(QueuedSince(0), (Rows{"4/1/" + id, "4/1/" + second["id"].get<std::string>()}));

  struct Case {
    std::string name;
    Json params;
    std::string expected_name;
    std::string expected_hash;
    bool queued;
  };
  const std::string image = File("cover.png", "PNGDATA");
  // The cases run in turn on one playlist, each starting from the last one's result. An empty or
  // unchanged name with no artwork writes and queues nothing. An unreadable artwork path still
  // lets the name change and keeps the old hash, and an empty path clears the hash.
  const std::vector<Case> cases = {
      {"same name, no artwork", {{"name", "Mix"}}, "Mix", "", false},
      {"empty name keeps the name", {{"name", ""}}, "Mix", "", false},
      {"new name", {{"name", "Summer Mix"}}, "Summer Mix", "", true},
      {"uploaded artwork", {{"artwork", image}}, "Summer Mix", "hash-of-PNGDATA", true},
      {"unreadable artwork keeps the hash",
       {{"name", "Mix 2"}, {"artwork", (dir_ / "none.png").string()}},
       "Mix 2",
       "hash-of-PNGDATA",
       true},
      {"empty artwork clears", {{"artwork", ""}}, "Mix 2", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json params = c.params;
    params["id"] = id;
    MarkQueueDone();  // so that every update queues a row of its own
    const size_t before = QueuedCount();
    const Json answer = Ok("updatePlaylist", params);
    EXPECT_EQ(answer["name"], c.expected_name);
    const api::Playlist stored = StoredPlaylist(id);
    EXPECT_EQ(stored.name(), c.expected_name);
    EXPECT_EQ(stored.normalizedname(), utils::Normalize(c.expected_name));
    EXPECT_EQ(stored.artworkhash(), c.expected_hash);
    EXPECT_EQ(QueuedSince(before), c.queued ? Rows{"4/2/" + id} : Rows{});
  }

  // With the upload failing, the update still succeeds. The answer's hash is empty, as the last
  // case left it.
  artwork.fail = true;
  EXPECT_EQ(Ok("updatePlaylist", {{"id", id}, {"artwork", image}})["artworkHash"], "");
  // For an unknown id only the start of the error message is checked.
  EXPECT_EQ(Err("updatePlaylist", {{"id", objectid::Hex(NewId())}, {"name", "x"}})
                .rfind("could not find playlist with id: ", 0),
            0u);
}

TEST_F(PlaylistsTest, DeletingItemsRecountsEveryPlaylistThatLostOne) {
  const std::string p = PlaylistOf("P", {"a", "b", "c", "d", "e"});
  const std::string q = PlaylistOf("Q", {"x", "y"});
  size_t before = QueuedCount();
  // The call names p, yet q's item is deleted too, so ids are taken from any playlist.
  Ok("deletePlaylistItems", {{"playlistId", p}, {"ids", {ItemId(p, "c"), ItemId(q, "y")}}});
  // The others keep their numbers; both playlists are recounted.
  EXPECT_EQ(Order(p), (Rows{"a@0", "b@1", "d@3", "e@4"}));
  EXPECT_EQ(Order(q), (Rows{"x@0"}));
  EXPECT_EQ(StoredPlaylist(p).trackscount(), 4u);
  EXPECT_EQ(StoredPlaylist(q).trackscount(), 1u);
  std::vector<UpSyncItem> rows = All<UpSyncItem>();
  ASSERT_EQ(rows.size(), before + 1);
  EXPECT_EQ(rows.back().type(), ItemTypePlaylistItem);
  EXPECT_EQ(rows.back().op(), UpSyncItemOpDelete);
  ::api::v1::ByIdsRequest deleted;
  ASSERT_TRUE(DecodeData(rows.back(), deleted));
  // A single delete row lists both ids in the order they were sent.
  EXPECT_EQ(std::vector<std::string>(deleted.ids().begin(), deleted.ids().end()),
            (Rows{ItemId(p, "c"), ItemId(q, "y")}));

  // Without ids: every live item of the playlist, listed in one row.
  before = QueuedCount();
  Ok("deletePlaylistItems", {{"playlistId", p}});
  EXPECT_TRUE(Items(p).empty());
  EXPECT_EQ(StoredPlaylist(p).trackscount(), 0u);
  rows = All<UpSyncItem>();
  ASSERT_EQ(rows.size(), before + 1);
  ASSERT_TRUE(DecodeData(rows.back(), deleted));
  EXPECT_EQ(deleted.ids_size(), 4);
  // Nothing left to delete: no change, nothing queued.
  Ok("deletePlaylistItems", {{"playlistId", p}});
  EXPECT_EQ(QueuedCount(), before + 1);
  // Without a playlist id the count covers every live item: p has none left and q has one.
  EXPECT_EQ(Ok("playlistItemsCount", {{"playlistId", q}}), 1);
  EXPECT_EQ(Ok("playlistItemsCount", Json::object()), 1);
}

TEST_F(PlaylistsTest, DeletingAPlaylistDeletesItsItemsAndQueuesOneRow) {
  const std::string p = PlaylistOf("P", {"a", "b", "c"});
  const std::string q = PlaylistOf("Q", {"x"});
  const size_t before = QueuedCount();
  // Deleting is soft: the playlist and its three items stay stored, marked deleted. Only the
  // playlist's delete row is queued, with no rows for its items.
  const Json answer = Ok("deletePlaylist", {{"id", p}});
  EXPECT_EQ(answer["isDeleted"], true);
  EXPECT_EQ(answer["tracksCount"], 0);
  EXPECT_TRUE(StoredPlaylist(p).isdeleted().v());
  EXPECT_TRUE(Items(p).empty());
  EXPECT_EQ(Items(p, false).size(), 3u);
  EXPECT_EQ(QueuedSince(before), (Rows{"4/3/" + p}));
  // Only q's item is still live, so the count over all playlists is 1.
  EXPECT_EQ(Ok("playlistItemsCount", Json::object()), 1);
  EXPECT_EQ(Ok("playlistItemsCount", {{"playlistId", q}}), 1);
  EXPECT_EQ(Err("deletePlaylist", {{"id", objectid::Hex(NewId())}}), "record not found");
}

TEST_F(PlaylistsTest, UpdateItemNamesAndArtwork) {
  const std::string p = PlaylistOf("P", {"a"});
  const std::string id = ItemId(p, "a");
  size_t before = QueuedCount();
  // Only the id: answered as read, nothing written.
  EXPECT_EQ(Ok("updatePlaylistItem", {{"id", id}})["itemUrl"], "a");
  EXPECT_EQ(QueuedCount(), before);
  // The name is normalized to lower case without its accent, and orderNum is ignored. The edit
  // queues one update row.
  const Json edited =
      Ok("updatePlaylistItem",
         {{"id", id}, {"name", "Ünder Pressure"}, {"artistName", "Queen"}, {"orderNum", 7}});
  EXPECT_EQ(edited["name"], "Ünder Pressure");
  EXPECT_EQ(edited["normalizedName"], "under pressure");
  EXPECT_EQ(edited["artistName"], "Queen");
  EXPECT_EQ(edited["orderNum"], 0);  // not an edit key
  EXPECT_EQ(QueuedSince(before), (Rows{"5/2/" + id}));
  // A value of the wrong type, here an array, is refused with a message of this start.
  EXPECT_EQ(Err("updatePlaylistItem", {{"id", id}, {"name", Json::array({5})}})
                .rfind("could not update playlistItem fields: ", 0),
            0u);
  EXPECT_EQ(Err("updatePlaylistItem", {{"id", objectid::Hex(NewId())}}), "record not found");
}

TEST_F(PlaylistsTest, ItemEditsConvertLooselyTypedValues) {
  const std::string p = PlaylistOf("P", {"a"});
  const std::string id = ItemId(p, "a");
  // Each value is stored as text: 5 as "5", true as "1", 1.25 as "1.25". Each check reads the
  // field whose name is the key, through reflection.
  const std::tuple<const char*, Json, std::string> edits[] = {
      {"name", 5, "5"},
      {"artistName", true, "1"},
      {"albumName", 1.25, "1.25"},
      {"name", "", ""},
  };
  for (const auto& [key, value, stored] : edits) {
    SCOPED_TRACE(std::string(key) + " = " + value.dump());
    Ok("updatePlaylistItem", {{"id", id}, {key, value}});
    api::PlaylistItem item = Items(p).at(0);
    const auto* field = item.GetDescriptor()->FindFieldByName(key);
    EXPECT_EQ(item.GetReflection()->GetString(item, field), stored);
  }
  const size_t before = QueuedCount();
  // An edit with one bad value is refused whole. The name, left empty by the last case, does not
  // become "kept?", nothing is queued, and the message names the bad key.
  const std::string error =
      Err("updatePlaylistItem", {{"id", id}, {"name", "kept?"}, {"albumName", {{"a", 1}}}});
  EXPECT_EQ(error.rfind("could not update playlistItem fields: ", 0), 0u) << error;
  EXPECT_NE(error.find("\"albumName\""), std::string::npos) << error;
  EXPECT_EQ(Items(p).at(0).name(), "");
  EXPECT_EQ(QueuedCount(), before);
}

TEST_F(PlaylistsTest, ThePlaylistOfNewItemsConvertsLikeTheParameters) {
  const Json items = {{{"itemUrl", "a"}}};
  // The playlist object is read like the parameters: the key "NAME" is taken as the name, and the
  // number 5 is stored as "5".
  Ok("createPlaylistItems", {{"playlist", {{"NAME", 5}}}, {"items", items}});
  ASSERT_EQ(All<api::Playlist>().size(), 1u);
  EXPECT_EQ(All<api::Playlist>()[0].name(), "5");
  // Each refusal names what was wrong: the name's path, the invalid hex id, or a playlist given as
  // a bare string.
  const std::pair<Json, const char*> refused[] = {
      {{{"name", Json::array({1})}}, "\"playlist.name\""},
      {{{"id", "abc"}}, "the provided hex string is not a valid ObjectID"},
      {"Road Trip", "\"playlist\""},
  };
  for (const auto& [playlist, error] : refused) {
    SCOPED_TRACE(playlist.dump());
    EXPECT_NE(Err("createPlaylistItems", {{"playlist", playlist}, {"items", items}}).find(error),
              std::string::npos);
  }
  // None of the refused calls wrote a playlist or an item.
  EXPECT_EQ(All<api::Playlist>().size(), 1u);
  EXPECT_EQ(All<api::PlaylistItem>().size(), 1u);
}

}  // namespace
}  // namespace pellar::library

// The artist, album and track commands over a real WebSocket against a library file seeded
// here.

#include <gtest/gtest.h>

#include <fstream>

#include "db/library/commands/commands.h"
#include "fakes/artwork_uploader.h"
#include "lib/utils/normalize.h"
#include "services/api/protojson/protojson.h"
#include "services/api/v1/api.pb.h"
#include "services/api/v1/library_item.h"
#include "services/api/v1/records.h"
#include "ws_fixture.h"

namespace pellar::library {
namespace {

using api::Album;
using api::Artist;
using api::Track;
using nlohmann::json;
using objectid::Hex;

// One reply split into its data and error; both are empty when Request gave no reply at all.
struct Answer {
  json data;
  std::string error;
};

class CatalogueTest : public LibraryWsTest {
 protected:
  // Artwork uploads in these tests go to artwork_, whose uploaded list and fail flag the tests
  // read and set.
  CatalogueTest() { uploader_ = &artwork_; }
  void SetUp() override {
    LibraryWsTest::SetUp();
    // Every test starts from the same seeded catalogue, so the expected names and counts below
    // rely on Seed.
    Seed();
  }

  Answer Call(const std::string& name, json params) {
    // Each call takes a new uuid from the counter, and the reply must echo it, tying the answer to
    // this request.
    const std::string uuid = std::to_string(++calls_);
    json reply = Request(uuid, "library." + name, params);
    if (reply.is_null()) return {};
    EXPECT_EQ(reply["uuid"], uuid);
    // A missing data key gives null and a missing error key gives "", so an empty error means
    // success.
    return {reply.value("data", json()), reply.value("error", "")};
  }
  // The data of a call that must succeed.
  json Ok(const std::string& name, json params) {
    Answer answer = Call(name, std::move(params));
    EXPECT_EQ(answer.error, "") << name;
    return answer.data;
  }
  // The names of a list answer's items, in order.
  static std::vector<std::string> NamesOf(const json& list) {
    std::vector<std::string> names;
    // The names are kept in the answer's order, so the ordering tests compare them directly.
    for (const json& item : list["items"]) names.push_back(item["name"]);
    return names;
  }

  template <class R>
  R Stored(const objectid::ObjectId& id) {
    R record;
    *record.mutable_id() = id;
    // For an unknown id the test fails here, but the record is still returned, with only its id
    // set.
    EXPECT_TRUE(driver_->Get(record));
    return record;
  }
  // The stored record in its JSON form.
  template <class R>
  json StoredJson(const objectid::ObjectId& id) {
    // Written as protobuf JSON, the fields come back under the same camelCase keys the commands
    // take, such as "trackNumber", so tests can index it by the edit key.
    auto text = protojson::Write(Stored<R>(id));
    EXPECT_TRUE(text);
    return text ? json::parse(*text) : json();
  }
  // The queued rows as {type, op, related id, data}.
  std::vector<std::tuple<int, int, std::string, std::string>> Queued() {
    std::vector<std::tuple<int, int, std::string, std::string>> rows;
    for (const UpSyncItem& item : All<UpSyncItem>()) {
      // The related id is turned to hex so rows compare as plain strings, in the same order as
      // Row.
      rows.emplace_back(item.type(), item.op(), Hex(item.related_id()), item.data());
    }
    return rows;
  }

  objectid::ObjectId AddArtist(const std::string& name, int albums, bool deleted = false) {
    Artist artist;
    *artist.mutable_id() = NewId();
    artist.set_name(name);
    // Sets the normalized name that searches and normalized orders use, as the commands would on a
    // stored name.
    api::Item(artist).Normalize();
    // An artist with no albums counted is left out of the artist list, which the "Nobody" artist
    // relies on.
    artist.set_albumscount(albums);
    artist.mutable_isdeleted()->set_v(deleted);
    EXPECT_TRUE(driver_->Create(artist));
    return artist.id();
  }
  objectid::ObjectId AddAlbum(const std::string& name, const objectid::ObjectId& artist, int tracks,
                              uint64_t added) {
    Album album;
    *album.mutable_id() = NewId();
    *album.mutable_artistid() = artist;
    album.set_name(name);
    api::Item(album).Normalize();
    album.set_trackscount(tracks);
    album.set_dateadded(added);
    album.mutable_isdeleted()->set_v(false);
    EXPECT_TRUE(driver_->Create(album));
    return album.id();
  }
  objectid::ObjectId AddTrack(const std::string& name, const objectid::ObjectId& album, int number,
                              const std::string& genre, bool deleted = false,
                              const std::string& local = "") {
    Track track;
    *track.mutable_id() = NewId();
    *track.mutable_albumid() = album;
    track.set_name(name);
    api::Item(track).Normalize();
    track.set_tracknumber(number);
    track.set_discnumber(1);
    track.set_genrename(genre);
    track.set_localid(local);
    // Dates added rise by one per track in the order they are created, from 1001, so "-dateAdded"
    // lists the last seeded track first.
    track.set_dateadded(++added_);
    track.mutable_isdeleted()->set_v(deleted);
    EXPECT_TRUE(driver_->Create(track));
    return track.id();
  }

  void Seed() {
    // Four live artists and the deleted "Gone"; "Nobody" counts no albums and the album "Empty"
    // counts no tracks, so neither is listed. "Removed" is a deleted track. One ABBA track has
    // genre "pop" in lower case. "Hunter" alone has a local id, which makes it the one downloaded
    // track.
    bjork_ = AddArtist("Björk", 2);
    abba_ = AddArtist("ＡＢＢＡ", 1);  // full-width letters
    zoe_ = AddArtist("Zoë Keating", 1);
    nobody_ = AddArtist("Nobody", 0);
    AddArtist("Gone", 1, true);
    homogenic_ = AddAlbum("Homogenic", bjork_, 2, 100);
    debut_ = AddAlbum("Debut", bjork_, 1, 300);
    arrival_ = AddAlbum("Arrival", abba_, 2, 200);
    trees_ = AddAlbum("Into the Trees", zoe_, 1, 400);
    AddAlbum("Empty", zoe_, 0, 500);
    joga_ = AddTrack("Jóga", homogenic_, 1, "Pop");
    hunter_ = AddTrack("Hunter", homogenic_, 2, "Pop", false, "true");
    human_ = AddTrack("Human Behaviour", debut_, 1, "Electronic");
    queen_ = AddTrack("Dancing Queen", arrival_, 2, "Pop");
    knowing_ = AddTrack("Knowing Me, Knowing You", arrival_, 1, "pop");
    lily_ = AddTrack("Ｌｉｌｙ", trees_, 3, "Classical");
    AddTrack("Removed", trees_, 4, "Classical", true);
  }

  objectid::ObjectId bjork_, abba_, zoe_, nobody_;
  objectid::ObjectId homogenic_, debut_, arrival_, trees_;
  objectid::ObjectId joga_, hunter_, human_, queen_, knowing_, lily_;
  fakes::FakeArtwork artwork_;
  int calls_ = 0;
  // Raised before each track is added, so the first seeded track has dateAdded 1001.
  uint64_t added_ = 1000;
};

using Names = std::vector<std::string>;

TEST_F(CatalogueTest, SearchMatchesNormalisedNames) {
  struct Case {
    std::string command;
    std::string filter;
    Names names;
  };
  // The expected names are compared after sorting, as this test checks only which items match; the
  // total must equal their number.
  const Case cases[] = {
      {"tracks", "BJÖRK", {"Jóga", "Hunter", "Human Behaviour"}},        // by the artist
      {"tracks", "joga", {"Jóga"}},                                      // accent dropped
      {"tracks", "abba", {"Dancing Queen", "Knowing Me, Knowing You"}},  // full-width artist
      {"tracks", "ＬＩＬＹ", {"Ｌｉｌｙ"}},
      {"tracks", "trees", {"Ｌｉｌｙ"}},  // by the album
      {"tracks", "dancing queen", {"Dancing Queen"}},
      {"tracks", "know you", {"Knowing Me, Knowing You"}},  // words in order, gaps allowed
      {"tracks", "queen dancing", {}},
      {"tracks", "removed", {}},  // deleted
      {"artists", "Zoe", {"Zoë Keating"}},
      {"artists", "ａｂｂａ", {"ＡＢＢＡ"}},
      {"artists", "nobody", {}},  // no albums counted
      {"artists", "gone", {}},
      {"albums", "HOMOGÉNIC", {"Homogenic"}},
      {"albums", "into trees", {"Into the Trees"}},
      {"albums", "empty", {}},  // no tracks counted
  };
  for (const Case& c : cases) {
    json list = Ok(c.command, {{"filter", c.filter}, {"order", {"name"}}, {"limit", 50}});
    std::vector<std::string> names = NamesOf(list);
    std::vector<std::string> want = c.names;
    std::ranges::sort(names);
    std::ranges::sort(want);
    EXPECT_EQ(names, want) << c.command << " " << c.filter;
    // The total counts every match, here the same as the items since the limit of 50 exceeds them.
    EXPECT_EQ(list["total"], want.size()) << c.command << " " << c.filter;
  }
}

TEST_F(CatalogueTest, ListsPageAndCountEveryMatch) {
  struct Case {
    std::string command;
    json params;
    int total;
    Names names;
  };
  // By name the six live tracks are Dancing Queen, Human Behaviour, Hunter, Jóga, Knowing Me and
  // Ｌｉｌｙ (full-width bytes sort last); offset 1 with limit 2 gives the second and third, offset 5
  // leaves only Ｌｉｌｙ, and limit -1 from offset 4 gives the last two. The album "Into the Trees"
  // heads the albums in the default order, the first three albums following by descending
  // dateAdded (400, 300, 200, 100).
  const Case cases[] = {
      {"tracks",
       {{"limit", 2}, {"offset", 1}, {"order", {"name"}}},
       6,
       {"Human Behaviour", "Hunter"}},
      {"tracks", {{"limit", 5}, {"offset", 5}, {"order", {"name"}}}, 6, {"Ｌｉｌｙ"}},
      {"tracks",
       {{"limit", -1}, {"offset", 4}, {"order", {"name"}}},
       6,
       {"Knowing Me, Knowing You", "Ｌｉｌｙ"}},
      {"tracks",
       {{"genre", "Pop"}, {"order", {"name"}}},
       3,
       {"Dancing Queen", "Hunter", "Jóga"}},  // exact genre: "pop" is not "Pop"
      {"tracks", {{"downloaded", true}}, 1, {"Hunter"}},
      // With an album: all its live tracks by disc and number, whatever the page says.
      {"tracks",
       {{"albumId", Hex(arrival_)}, {"limit", 1}, {"order", {"-name"}}},
       2,
       {"Knowing Me, Knowing You", "Dancing Queen"}},
      // Limit 0: a page of 100 in the default order, whatever order is given.
      {"artists", {{"order", {"-name"}}}, 3, {"ＡＢＢＡ", "Björk", "Zoë Keating"}},
      {"artists", {{"limit", 2}, {"order", {"-name"}}}, 3, {"ＡＢＢＡ", "Zoë Keating"}},
      {"artists", {{"limit", 1}, {"offset", 1}}, 3, {"Björk"}},
      {"albums", {{"order", {"name"}}}, 4, {"Into the Trees", "Debut", "Arrival", "Homogenic"}},
      {"albums", {{"limit", 2}, {"order", {"name"}}}, 4, {"Arrival", "Debut"}},
      // With an artist: all its albums by name.
      {"albums",
       {{"artistId", Hex(bjork_)}, {"limit", 1}, {"order", {"-name"}}},
       2,
       {"Debut", "Homogenic"}},
  };
  for (const Case& c : cases) {
    json list = Ok(c.command, c.params);
    EXPECT_EQ(list["total"], c.total) << c.command << " " << c.params;
    // With a limit set, "-name" on the raw names puts the full-width ＡＢＢＡ above Zoë Keating, above
    // Björk.
    EXPECT_EQ(NamesOf(list), c.names) << c.command << " " << c.params;
  }
}

// The total is counted without the album and artist joins unless the filter reads their
// names: either way it is the number of tracks listed, also for tracks whose album or whose
// album's artist is missing.
TEST_F(CatalogueTest, TheTrackTotalIsTheSameWithAndWithoutAJoinedNameFilter) {
  // One track's album does not exist and another's album names an artist that does not exist; both
  // must still be counted and listed, with and without the name filter.
  AddTrack("Joined Orphan", NewId(), 1, "Joined");  // no such album
  AddTrack("Joined Lost Artist", AddAlbum("Lost", NewId(), 1, 600), 1, "Joined");
  AddTrack("Joined Found", homogenic_, 3, "Joined");
  json all = Ok("tracks", {{"genre", "Joined"}});
  json matched = Ok("tracks", {{"genre", "Joined"}, {"filter", "joined"}});
  EXPECT_EQ(all["total"], 3);
  EXPECT_EQ(all["items"].size(), 3u);
  EXPECT_EQ(matched["total"], 3);
  EXPECT_EQ(matched["items"].size(), 3u);
}

TEST_F(CatalogueTest, AListWithoutLimitGivesAPageOfAHundred) {
  // 120 tracks match, so the default page of 100 is full while the total still counts all of them.
  for (int i = 0; i < 120; ++i) AddTrack("bulk" + std::to_string(i), trees_, 10 + i, "Bulk");
  json list = Ok("tracks", {{"genre", "Bulk"}});
  EXPECT_EQ(list["total"], 120);
  EXPECT_EQ(list["items"].size(), 100u);
}

TEST_F(CatalogueTest, OrdersByEachKey) {
  struct Case {
    std::string command;
    std::vector<std::string> order;
    Names names;
  };
  // A table prefix picks the table's column. For "tracks.trackNumber" then "name": number 1 gives
  // Human Behaviour, Jóga and Knowing Me by name, 2 gives Dancing Queen and Hunter, 3 gives Ｌｉｌｙ.
  // The bare key "artist" puts ＡＢＢＡ's tracks first, as its normalized name does, while
  // "artists.name" on raw bytes puts it last.
  const Case cases[] = {
      {"tracks",
       {"tracks.trackNumber", "name"},
       {"Human Behaviour", "Jóga", "Knowing Me, Knowing You", "Dancing Queen", "Hunter",
        "Ｌｉｌｙ"}},
      {"tracks",
       {"-trackNumber", "-name"},
       {"Ｌｉｌｙ", "Hunter", "Dancing Queen", "Knowing Me, Knowing You", "Jóga",
        "Human Behaviour"}},
      {"tracks",
       {"albums.name", "trackNumber"},
       {"Knowing Me, Knowing You", "Dancing Queen", "Human Behaviour", "Jóga", "Hunter",
        "Ｌｉｌｙ"}},
      {"tracks",
       {"-album", "trackNumber"},
       {"Ｌｉｌｙ", "Jóga", "Hunter", "Human Behaviour", "Knowing Me, Knowing You",
        "Dancing Queen"}},
      {"tracks",
       {"artist", "-tracks.name"},
       {"Knowing Me, Knowing You", "Dancing Queen", "Jóga", "Hunter", "Human Behaviour",
        "Ｌｉｌｙ"}},
      {"tracks",
       {"-artists.normalizedName", "name"},
       {"Ｌｉｌｙ", "Human Behaviour", "Hunter", "Jóga", "Dancing Queen",
        "Knowing Me, Knowing You"}},
      {"tracks",
       {"-dateAdded"},
       {"Ｌｉｌｙ", "Knowing Me, Knowing You", "Dancing Queen", "Human Behaviour", "Hunter",
        "Jóga"}},
      {"albums", {"artist", "-name"}, {"Arrival", "Homogenic", "Debut", "Into the Trees"}},
      // Raw names sort by their bytes: full-width letters last.
      {"albums",
       {"-artists.name", "albums.name"},
       {"Arrival", "Into the Trees", "Debut", "Homogenic"}},
      {"albums", {"dateAdded"}, {"Homogenic", "Arrival", "Debut", "Into the Trees"}},
      {"artists", {"-normalizedName"}, {"Zoë Keating", "Björk", "ＡＢＢＡ"}},
      {"artists", {"artists.name"}, {"Björk", "Zoë Keating", "ＡＢＢＡ"}},
  };
  for (const Case& c : cases) {
    json list = Ok(c.command, {{"limit", 50}, {"order", c.order}});
    EXPECT_EQ(NamesOf(list), c.names) << c.command << " " << json(c.order);
  }
}

// Each refused key names another table, a column the list lacks, a bare "-", a direction word or
// an SQL fragment; the error quotes the key after the list's context.
TEST_F(CatalogueTest, RefusesOrderKeysThatNameNoColumnOfTheList) {
  struct Case {
    std::string command;
    std::string key;
    std::string context;
  };
  const Case cases[] = {
      {"tracks", "playlists.name", "could not get tracks"},
      {"tracks", "name; DROP TABLE tracks", "could not get tracks"},
      {"tracks", "albumsCount", "could not get tracks"},
      {"tracks", "-", "could not get tracks"},
      {"albums", "tracks.name", "could not get albums"},
      {"albums", "album", "could not get albums"},
      {"artists", "albums.name", "could not get artists"},
      {"artists", "artist", "could not get artists"},
      {"artists", "name desc", "could not get artists"},
  };
  for (const Case& c : cases) {
    Answer answer = Call(c.command, {{"limit", 10}, {"order", {"name", c.key}}});
    EXPECT_TRUE(answer.data.is_null()) << c.key;
    EXPECT_EQ(answer.error, c.context + ": invalid order key \"" + c.key + "\"");
  }
  // The tracks table still holds all seven seeded rows, so the fragment with DROP TABLE was never
  // run.
  EXPECT_EQ(All<Track>().size(), 7u);
}

using Row = std::tuple<int, int, std::string, std::string>;
// Kept as int so the expected Row tuples compare with what Queued returns.
constexpr int kArtist = ItemTypeArtist, kAlbum = ItemTypeAlbum, kTrack = ItemTypeTrack;
constexpr int kCreate = UpSyncItemOpCreate, kUpdate = UpSyncItemOpUpdate,
              kDelete = UpSyncItemOpDelete, kMerge = UpSyncItemOpMerge, kMove = UpSyncItemOpMove;

TEST_F(CatalogueTest, UpdateArtistSavesOnlyWhatChanged) {
  const auto image = dir_ / "cover.jpg";
  // The expected hash "hash-of-JPEGDATA" is what artwork_ gives for this file's content.
  std::ofstream(image) << "JPEGDATA";
  struct Case {
    json params;
    std::string name, hash;
    bool queued;
  };
  // The cases run in order on the same artist, each seeing the one before. The stored name with no
  // artwork writes nothing. A name is stored with its spaces, but normalized separately. A missing
  // file, a folder or a device queues nothing and keeps the earlier hash, and "" clears it.
  const Case cases[] = {
      {{{"name", "Björk"}}, "Björk", "", false},  // the stored name, no artwork
      {{{"name", " Björk Guðmundsdóttir "}}, " Björk Guðmundsdóttir ", "", true},
      {{{"artwork", image.string()}}, " Björk Guðmundsdóttir ", "hash-of-JPEGDATA", true},
      {{{"artwork", (dir_ / "missing.jpg").string()}},
       " Björk Guðmundsdóttir ",
       "hash-of-JPEGDATA",
       false},
      {{{"artwork", dir_.path().string()}},
       " Björk Guðmundsdóttir ",
       "hash-of-JPEGDATA",
       false},  // a folder
      {{{"artwork", "/dev/zero"}},
       " Björk Guðmundsdóttir ",
       "hash-of-JPEGDATA",
       false},                                                  // a device
      {{{"artwork", ""}}, " Björk Guðmundsdóttir ", "", true},  // cleared
  };
  size_t rows = 0;
  for (const Case& c : cases) {
    json params = c.params;
    params["id"] = Hex(bjork_);
    json artist = Ok("updateArtist", params);
    EXPECT_EQ(artist["name"], c.name) << params;
    Artist stored = Stored<Artist>(bjork_);
    EXPECT_EQ(stored.name(), c.name);
    EXPECT_EQ(stored.normalizedname(), utils::Normalize(c.name));
    EXPECT_EQ(stored.artworkhash(), c.hash) << params;
    // Absorbed into the one pending update row of the artist.
    rows = c.queued ? 1 : rows;
    EXPECT_EQ(Queued().size(), rows) << params;
  }
  EXPECT_EQ(Queued(), (std::vector<Row>{{kArtist, kUpdate, Hex(bjork_), ""}}));
  // Only the one readable image was uploaded; the missing file, the folder and the device never
  // reached the uploader.
  EXPECT_EQ(artwork_.uploaded, std::vector<std::string>{"JPEGDATA"});

  artwork_.fail = true;  // an upload error leaves the artwork as it was and writes nothing
  json artist = Ok("updateArtist", {{"id", Hex(zoe_)}, {"artwork", image.string()}});
  EXPECT_EQ(artist["artworkHash"], "");
  // rfind with position 0 checks that the error starts with this prefix, whatever id follows it.
  EXPECT_EQ(Call("updateArtist", {{"id", Hex(NewId())}, {"name", "x"}})
                .error.rfind("could not find artist with id: ", 0),
            0u);
}

TEST_F(CatalogueTest, MergeArtistsMovesAlbumsAndQueuesOneMergeEach) {
  // An unknown destination is refused before anything moves: Homogenic still belongs to Björk.
  Answer missing = Call("mergeArtists", {{"dst", Hex(NewId())}, {"src", {Hex(bjork_)}}});
  EXPECT_EQ(missing.error.rfind("could not find destination artist with id: ", 0), 0u);
  EXPECT_EQ(Hex(Stored<Album>(homogenic_).artistid()), Hex(bjork_));

  // Björk's two albums move to ABBA beside its own Arrival; Nobody has none to move, yet each
  // source gets its own merge row, related to the destination, whose data is a JSON line of from
  // and to.
  Answer merged = Call("mergeArtists", {{"dst", Hex(abba_)}, {"src", {Hex(bjork_), Hex(nobody_)}}});
  EXPECT_EQ(merged.error, "");
  EXPECT_TRUE(merged.data.is_null());
  for (const auto& album : {homogenic_, debut_, arrival_}) {
    EXPECT_EQ(Hex(Stored<Album>(album).artistid()), Hex(abba_));
  }
  EXPECT_EQ(Stored<Artist>(bjork_).albumscount(), 2u);  // the source is left as it was
  const auto merge = [&](const objectid::ObjectId& from) {
    return "{\"from\":\"" + Hex(from) + "\",\"to\":\"" + Hex(abba_) + "\"}\n";
  };
  EXPECT_EQ(Queued(), (std::vector<Row>{{kArtist, kMerge, Hex(abba_), merge(bjork_)},
                                        {kArtist, kMerge, Hex(abba_), merge(nobody_)}}));
}

TEST_F(CatalogueTest, DeleteArtistCascadesAndQueuesOnlyTheArtist) {
  // The artist, its albums (their track counts zeroed) and their tracks are marked deleted, while
  // ABBA's tracks stay; only the artist's delete is queued, and its tracks no longer match
  // "bjork".
  json artist = Ok("deleteArtist", {{"id", Hex(bjork_)}});
  EXPECT_EQ(artist["isDeleted"], true);
  EXPECT_TRUE(Stored<Artist>(bjork_).isdeleted().v());
  for (const auto& id : {homogenic_, debut_}) {
    Album album = Stored<Album>(id);
    EXPECT_TRUE(album.isdeleted().v());
    EXPECT_EQ(album.trackscount(), 0u);
  }
  for (const auto& id : {joga_, hunter_, human_}) EXPECT_TRUE(Stored<Track>(id).isdeleted().v());
  EXPECT_FALSE(Stored<Track>(queen_).isdeleted().v());
  EXPECT_EQ(Queued(), (std::vector<Row>{{kArtist, kDelete, Hex(bjork_), ""}}));
  EXPECT_EQ(NamesOf(Ok("artists", {})), (Names{"ＡＢＢＡ", "Zoë Keating"}));
  EXPECT_EQ(Ok("tracks", {{"filter", "bjork"}})["total"], 0);
  // An unknown id gives the plain not-found error here, not the prefixed message of updateArtist.
  EXPECT_EQ(Call("deleteArtist", {{"id", Hex(NewId())}}).error, "record not found");
}

TEST_F(CatalogueTest, MovesAreQueuedAndChangeNothingLocally) {
  // The albums and the track keep their artist and album; each move is only queued, its data
  // decoding to the request message. A single id given for "tracks" is taken as a list of one.
  EXPECT_EQ(Call("moveAlbumsToArtist",
                 {{"artist", {{"name", "New One"}}}, {"albums", {Hex(homogenic_), Hex(debut_)}}})
                .error,
            "");
  EXPECT_EQ(Call("moveTracks", {{"album", {{"id", Hex(arrival_)}, {"format", "flac"}}},
                                {"tracks", Hex(joga_)}})  // one value given for a list
                .error,
            "");
  EXPECT_EQ(Hex(Stored<Album>(homogenic_).artistid()), Hex(bjork_));
  EXPECT_EQ(Hex(Stored<Track>(joga_).albumid()), Hex(homogenic_));
  auto rows = All<UpSyncItem>();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type(), kAlbum);
  EXPECT_EQ(rows[0].op(), kMove);
  ::api::v1::MoveAlbumsRequest albums;
  ASSERT_TRUE(DecodeData(rows[0], albums));
  ASSERT_EQ(albums.albumsids_size(), 2);
  EXPECT_EQ(Hex(albums.albumsids(1)), Hex(debut_));
  EXPECT_EQ(albums.dstartist().name(), "New One");
  EXPECT_EQ(rows[1].type(), kTrack);
  EXPECT_EQ(rows[1].op(), kMove);
  ::api::v1::MoveTracksRequest tracks;
  ASSERT_TRUE(DecodeData(rows[1], tracks));
  ASSERT_EQ(tracks.tracksids_size(), 1);
  EXPECT_EQ(Hex(tracks.tracksids(0)), Hex(joga_));
  EXPECT_EQ(Hex(tracks.dstalbum().id()), Hex(arrival_));
  EXPECT_EQ(tracks.dstalbum().format(), "flac");
}

TEST_F(CatalogueTest, UpdateAlbumTakesItsKeysAsWritten) {
  // Keys match by exact case: "Name" is no edit key, so nothing is written or queued.
  EXPECT_EQ(Ok("updateAlbum", {{"id", Hex(debut_)}, {"Name", "ignored"}})["name"], "Debut");
  EXPECT_TRUE(Queued().empty());  // no edit key: nothing written

  // The name is stored as given but normalized without its accent and trailing space ("Début "
  // gives "debut"); the missing artwork file uploads nothing.
  json album = Ok("updateAlbum", {{"id", Hex(debut_)},
                                  {"name", "Début "},
                                  {"isCompilation", true},
                                  {"releaseYear", 1993},
                                  {"artwork", (dir_ / "missing.png").string()}});
  EXPECT_EQ(album["name"], "Début ");
  Album stored = Stored<Album>(debut_);
  EXPECT_EQ(stored.normalizedname(), "debut");
  EXPECT_TRUE(stored.iscompilation().v());
  EXPECT_EQ(stored.releaseyear(), 1993u);
  EXPECT_TRUE(artwork_.uploaded.empty());
  EXPECT_EQ(Queued(), (std::vector<Row>{{kAlbum, kUpdate, Hex(debut_), ""}}));

  // A year that is not a number is refused and the album keeps its year of 0.
  Answer bad = Call("updateAlbum", {{"id", Hex(trees_)}, {"releaseYear", "soon"}});
  EXPECT_NE(bad.error, "");
  EXPECT_EQ(Stored<Album>(trees_).releaseyear(), 0u);
  EXPECT_EQ(Call("album", {{"id", Hex(NewId())}}).error, "record not found");
  EXPECT_EQ(Ok("album", {{"id", Hex(debut_)}})["releaseYear"], 1993);
}

TEST_F(CatalogueTest, MoveAlbumUpdatesTheAlbumAndBothArtists) {
  struct Case {
    json params;
    std::string error;
  };
  // A missing id is named in the error with the value null; an unknown artist or album gives
  // "record not found". None of these queues anything or moves the album.
  const Case refused[] = {
      {{{"albumId", Hex(trees_)}}, "invalid artistId param: null"},
      {{{"artistId", Hex(bjork_)}}, "invalid albumId param: null"},
      {{{"artistId", Hex(NewId())}, {"albumId", Hex(trees_)}}, "record not found"},
      {{{"artistId", Hex(bjork_)}, {"albumId", Hex(NewId())}}, "record not found"},
  };
  for (const Case& c : refused) EXPECT_EQ(Call("moveAlbum", c.params).error, c.error) << c.params;
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(Hex(Stored<Album>(trees_).artistid()), Hex(zoe_));

  EXPECT_EQ(Call("moveAlbum", {{"artistId", Hex(bjork_)}, {"albumId", Hex(trees_)}}).error, "");
  EXPECT_EQ(Hex(Stored<Album>(trees_).artistid()), Hex(bjork_));
  // A move queues the album first, then the new artist, then the artist it left.
  EXPECT_EQ(Queued(), (std::vector<Row>{{kAlbum, kUpdate, Hex(trees_), ""},
                                        {kArtist, kUpdate, Hex(bjork_), ""},
                                        {kArtist, kUpdate, Hex(zoe_), ""}}));
}

// Nothing changes locally: Debut keeps its track and count, and each source gets a merge row
// related to the destination.
TEST_F(CatalogueTest, MergeAlbumsOnlyQueues) {
  EXPECT_EQ(
      Call("mergeAlbums", {{"dst", Hex(homogenic_)}, {"src", {Hex(debut_), Hex(arrival_)}}}).error,
      "");
  EXPECT_EQ(Stored<Album>(debut_).trackscount(), 1u);
  EXPECT_EQ(Hex(Stored<Track>(human_).albumid()), Hex(debut_));
  auto rows = Queued();
  ASSERT_EQ(rows.size(), 2u);
  for (const Row& row : rows) {
    EXPECT_EQ(std::get<0>(row), kAlbum);
    EXPECT_EQ(std::get<1>(row), kMerge);
    EXPECT_EQ(std::get<2>(row), Hex(homogenic_));
  }
}

// The album's count drops to 0 and its tracks are marked deleted, while ABBA's album count stays
// at 1, not recounted.
TEST_F(CatalogueTest, DeleteAlbumDeletesItsTracks) {
  json album = Ok("deleteAlbum", {{"id", Hex(arrival_)}});
  EXPECT_EQ(album["tracksCount"], 0);
  EXPECT_EQ(album["isDeleted"], true);
  EXPECT_TRUE(Stored<Track>(queen_).isdeleted().v());
  EXPECT_TRUE(Stored<Track>(knowing_).isdeleted().v());
  EXPECT_EQ(Queued(), (std::vector<Row>{{kAlbum, kDelete, Hex(arrival_), ""}}));
  EXPECT_EQ(Stored<Artist>(abba_).albumscount(), 1u);  // not recounted
}

TEST_F(CatalogueTest, DeleteAlbumWhoseTracksCannotBeReadMarksNothing) {
  std::vector<Track> none;
  // Renaming a column makes the album's tracks unreadable; the delete must fail before marking
  // anything, so the album, its count and the queue stay as they were.
  ASSERT_TRUE(driver_->Raw("ALTER TABLE tracks RENAME COLUMN discNumber TO gone", none));
  Answer answer = Call("deleteAlbum", {{"id", Hex(arrival_)}});
  EXPECT_NE(answer.error, "");
  EXPECT_FALSE(Stored<Album>(arrival_).isdeleted().v());
  EXPECT_EQ(Stored<Album>(arrival_).trackscount(), 2u);
  EXPECT_TRUE(Queued().empty());
}

TEST_F(CatalogueTest, UpdateTrackCopiesTheEditKeys) {
  // With no edit keys the track is answered unchanged and nothing is queued.
  EXPECT_EQ(Ok("updateTrack", {{"id", Hex(joga_)}})["name"], "Jóga");
  EXPECT_TRUE(Queued().empty());

  // Only edit keys in their exact case are copied: "bitrate" and "GenreName" are ignored. The name
  // is kept as sent, its normalized form trimmed, lowered and without accents: "  Jóga (live) "
  // gives "joga (live)".
  json track = Ok("updateTrack", {{"id", Hex(joga_)},
                                  {"name", "  Jóga (live) "},
                                  {"trackNumber", 7},
                                  {"partial", true},
                                  {"bitrate", 1},  // not an edit key
                                  {"GenreName", "x"}});
  EXPECT_EQ(track["name"], "  Jóga (live) ");
  Track stored = Stored<Track>(joga_);
  EXPECT_EQ(stored.normalizedname(), "joga (live)");
  EXPECT_EQ(stored.tracknumber(), 7u);
  EXPECT_TRUE(stored.partial().v());
  EXPECT_EQ(stored.bitrate(), 0u);
  EXPECT_EQ(stored.genrename(), "Pop");
  EXPECT_EQ(Queued(), (std::vector<Row>{{kTrack, kUpdate, Hex(joga_), ""}}));

  // An address is no field of a track: saved unchanged, still queued.
  Ok("updateTrack", {{"id", Hex(hunter_)}, {"artworkUrl", "http://x"}});
  // One row per track: the address edit on Hunter adds a second row, not a change to Jóga's.
  EXPECT_EQ(Queued().size(), 2u);

  // The bad disc number fails the whole edit: the new name is not stored and no row is queued.
  Answer bad = Call("updateTrack", {{"id", Hex(lily_)}, {"name", "x"}, {"discNumber", "one"}});
  EXPECT_EQ(bad.error.rfind("could not update track fields: ", 0), 0u) << bad.error;
  EXPECT_EQ(Stored<Track>(lily_).name(), "Ｌｉｌｙ");
  EXPECT_EQ(Queued().size(), 2u);
  EXPECT_EQ(Call("updateTrack", {{"id", Hex(NewId())}}).error, "record not found");
}

// A value of each kind into each kind of field, as a form sends it; each edit is sent beside
// a new name, which must be kept too.
struct LooseEdit {
  const char* key;
  json value;
  // The value expected after the update, as the stored track's JSON gives it back.
  json stored;  // the field as read back
};

TEST_F(CatalogueTest, TrackEditsConvertLooselyTypedValues) {
  // Traced from the table: "0x10" is read as hex (16) and "012" as decimal (10, not octal); 3.99
  // and 2.9 are cut to 3 and 2; true gives 1; "" gives 0; numbers and booleans into text fields
  // become "5", "1.5", "1" and "0". A null leaves the field as the edit before it set it, here
  // "0".
  const LooseEdit edits[] = {
      {"trackNumber", "7", 7},     {"trackNumber", "0x10", 16},   {"trackNumber", 3.99, 3},
      {"discNumber", 2.9, 2},      {"discNumber", true, 1},       {"discTotal", "", 0},
      {"releaseYear", "", 0},      {"releaseYear", "1998", 1998}, {"trackTotal", "012", 10},
      {"duration", "12.5", 12.5},  {"duration", 3, 3.0},          {"duration", false, 0.0},
      {"lyrics", 5, "5"},          {"lyrics", 1.5, "1.5"},        {"composer", true, "1"},
      {"genreName", false, "0"},   {"isCompilation", true, true}, {"partial", false, false},
      {"genreName", nullptr, "0"},  // null: left as the edit before set it
  };
  int n = 0;
  for (const LooseEdit& e : edits) {
    SCOPED_TRACE(std::string(e.key) + " = " + e.value.dump());
    // Each edit carries a new name, so finding that name stored shows the edit was written
    // together with it.
    const std::string name = "Jóga " + std::to_string(++n);
    Answer answer = Call("updateTrack", {{"id", Hex(joga_)}, {"name", name}, {e.key, e.value}});
    ASSERT_EQ(answer.error, "");
    const json stored = StoredJson<Track>(joga_);
    EXPECT_EQ(stored["name"], name);
    EXPECT_EQ(stored[e.key], e.stored);
  }
}

TEST_F(CatalogueTest, TrackEditsThatDoNotFitFailNamingTheFieldAndWriteNothing) {
  // Values that cannot fit: words for numbers, a negative number for a count, 2^32 for a disc
  // number, an array or object for text, and a string or number for a boolean.
  const std::pair<const char*, json> edits[] = {
      {"trackNumber", "seven"},   {"trackNumber", -1},
      {"discNumber", 4294967296}, {"duration", "long"},
      {"lyrics", json::array()},  {"composer", {{"a", 1}}},
      {"isCompilation", "true"},  {"partial", 1},
  };
  const size_t queued = Queued().size();
  for (const auto& [key, value] : edits) {
    SCOPED_TRACE(std::string(key) + " = " + value.dump());
    Answer answer = Call("updateTrack", {{"id", Hex(lily_)}, {"name", "x"}, {key, value}});
    EXPECT_EQ(answer.error.rfind("could not update track fields: ", 0), 0u) << answer.error;
    // The error names the field that failed, in quotes.
    EXPECT_NE(answer.error.find(std::string("\"") + key + "\""), std::string::npos) << answer.error;
    EXPECT_EQ(Stored<Track>(lily_).name(), "Ｌｉｌｙ");
  }
  // None of the failed edits added a row to the queue.
  EXPECT_EQ(Queued().size(), queued);
}

TEST_F(CatalogueTest, AlbumEditsConvertLooselyTypedValues) {
  const LooseEdit edits[] = {
      {"releaseYear", "1998", 1998}, {"releaseYear", 2001.7, 2001},
      {"releaseYear", "", 0},        {"name", 7, "7"},
      {"name", true, "1"},           {"isCompilation", true, true},
  };
  for (const LooseEdit& e : edits) {
    SCOPED_TRACE(std::string(e.key) + " = " + e.value.dump());
    ASSERT_EQ(Call("updateAlbum", {{"id", Hex(debut_)}, {e.key, e.value}}).error, "");
    EXPECT_EQ(StoredJson<Album>(debut_)[e.key], e.stored);
  }
  // The last name edit was true, stored as "1", so the normalized name is "1".
  EXPECT_EQ(Stored<Album>(debut_).normalizedname(), "1");  // from the name edited last

  // Each failed album edit names its key in the error and keeps the name "x" sent beside it from
  // being stored.
  for (const auto& [key, value] : {std::pair<const char*, json>{"releaseYear", "soon"},
                                   {"isCompilation", "yes"},
                                   {"name", json::array({1})}}) {
    json params = {{"id", Hex(trees_)}, {"name", "x"}};
    params[key] = value;
    Answer answer = Call("updateAlbum", params);
    EXPECT_NE(answer.error.find(std::string("\"") + key + "\""), std::string::npos) << answer.error;
    EXPECT_EQ(Stored<Album>(trees_).name(), "Into the Trees");
  }
}

TEST_F(CatalogueTest, RecordsInsideParametersConvertLikeTheParameters) {
  struct Case {
    const char* command;
    json params;
    const char* error;  // a part of it; "" when the command must succeed
    const char* data;   // a part of the queued row's data
  };
  const std::string album = Hex(arrival_), track = Hex(joga_), artist = Hex(abba_);
  // Records nested in the parameters convert like top-level ones: "2001" becomes the number 2001
  // and 5 the name "5". Errors name the nested path, as in "album.releaseYear"; an album given as
  // a bare string is refused under "album". The case sending "ARTISTID" still succeeds.
  const Case cases[] = {
      {"moveTracks",
       {{"album", {{"id", album}, {"releaseYear", "2001"}, {"isCompilation", true}}},
        {"tracks", {track}}},
       "",
       R"("releaseYear":2001)"},
      {"moveTracks",
       {{"album", {{"name", 5}, {"ARTISTID", artist}}}, {"tracks", {track}}},
       "",
       R"("name":"5")"},
      {"moveTracks",
       {{"album", {{"releaseYear", "soon"}}}, {"tracks", {track}}},
       R"("album.releaseYear")",
       ""},
      {"moveTracks",
       {{"album", {{"artistId", "abc"}}}, {"tracks", {track}}},
       "the provided hex string is not a valid ObjectID",
       ""},
      {"moveTracks", {{"album", "Arrival"}, {"tracks", {track}}}, R"("album")", ""},
      {"moveAlbumsToArtist",
       {{"artist", {{"name", 5}}}, {"albums", {Hex(debut_)}}},
       "",
       R"("name":"5")"},
      {"moveAlbumsToArtist",
       {{"artist", {{"albumsCount", "many"}}}, {"albums", {Hex(debut_)}}},
       R"("artist.albumsCount")",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.params.dump());
    // The queue is emptied before each case, so the rows read after it are that case's alone.
    ASSERT_TRUE(driver_->DeleteAll(UpSyncItem::default_instance()));
    Answer answer = Call(c.command, c.params);
    auto rows = Queued();
    if (std::string_view(c.error).empty()) {
      EXPECT_EQ(answer.error, "");
      ASSERT_EQ(rows.size(), 1u);
      // The queued data is checked only for the part the case names.
      EXPECT_NE(std::get<3>(rows[0]).find(c.data), std::string::npos) << std::get<3>(rows[0]);
    } else {
      EXPECT_NE(answer.error.find(c.error), std::string::npos) << answer.error;
      EXPECT_TRUE(rows.empty());
    }
  }
}

TEST_F(CatalogueTest, DeleteTracksRecountsTheirAlbums) {
  // The unknown id in the list is passed over without an error.
  const objectid::ObjectId unknown = NewId();
  EXPECT_EQ(
      Call("deleteTracks", {{"ids", {Hex(joga_), Hex(queen_), Hex(knowing_), Hex(unknown)}}}).error,
      "");
  EXPECT_TRUE(Stored<Track>(joga_).isdeleted().v());
  EXPECT_FALSE(Stored<Track>(hunter_).isdeleted().v());
  // Homogenic drops from 2 to 1 and Arrival from 2 to 0 yet is not deleted; Into the Trees keeps
  // its 1. Six live tracks less three gives a total of 3.
  EXPECT_EQ(Stored<Album>(homogenic_).trackscount(), 1u);
  EXPECT_EQ(Stored<Album>(arrival_).trackscount(), 0u);  // stays, with nothing counted
  EXPECT_FALSE(Stored<Album>(arrival_).isdeleted().v());
  EXPECT_EQ(Stored<Album>(trees_).trackscount(), 1u);  // untouched
  EXPECT_EQ(Ok("tracks", {{"order", {"name"}}, {"limit", 10}})["total"], 3);

  // An empty list still succeeds and still queues a delete row.
  EXPECT_EQ(Call("deleteTracks", {{"ids", json::array()}}).error, "");
  const std::string ids = "\"" + Hex(joga_) + "\",\"" + Hex(queen_) + "\",\"" + Hex(knowing_) +
                          "\",\"" + Hex(unknown) + "\"";
  // Track delete rows carry no related id; their data lists every id sent, the unknown one too, in
  // the order given.
  EXPECT_EQ(Queued(), (std::vector<Row>{{kTrack, kDelete, "", "{\"ids\":[" + ids + "]}\n"},
                                        {kTrack, kDelete, "", "{\"ids\":[]}\n"}}));
}

}  // namespace
}  // namespace pellar::library

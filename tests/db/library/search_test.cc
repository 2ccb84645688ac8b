// The lists' searches from their indexes, compared with a plain LIKE scan of the same library
// for a table of terms, after every kind of write, after a library file was opened without
// indexes or with a rebuilt table, and after the library was cleared.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/library/listing.h"
#include "db/library/search.h"
#include "db/library/search.pb.h"
#include "db/library/search_index.h"
#include "fixture.h"
#include "services/api/v1/library_item.h"
#include "services/api/v1/records.h"

namespace pellar::library {
namespace {

using api::Album;
using api::Artist;
using api::PlaylistItem;
using api::Track;
using driver::FieldOpEq;
using driver::Where;

// Accents, letter case, full-width letters, one and two characters, the LIKE wildcards and
// escape, quotes, words in and out of order, a term whose words are in the artist's and the
// track's names, letters that Normalize leaves upper-case (a double-struck H becomes "H").
const char* const kTerms[] = {
    "love",
    "LOVE",
    "Lövé",
    "ＬＯＶＥ",
    "zoe",
    "ZOË renee",
    "l",
    "lo",
    "ov",
    "%",
    "50%",
    "0%",
    "_",
    "a_b",
    "x_y z",
    "\\",
    "k\\s",
    "'",
    "n' r",
    "\"",
    "\"n\"",
    "o'connor",
    "beatles yesterday",
    "the yesterday",
    "yesterday",
    "night day",
    "day night",
    "ove you",
    "a b",
    "happy",
    "ℍappy",
    "σίσυφος",
    "caf",
    "é",
    "love love",
    "eat",
    "rock n",
    "song",
    "   ",
    "ÉDITH",
};

const char* const kArtistSeeds[] = {
    "The Beatles", "Zoë Renée", "ＬＯＶＥ Ｂａｎｄ", "50% Off", "a_b", "Guns N' Roses",
    "Back\\slash", "ℌappy",     "Σίσυφος",           "Lo"};
const char* const kAlbumSeeds[] = {"Yesterday and Today", "Love Songs", "Café Tacvba",
                                   "100% Pure",           "x_y z",      "Édith"};
const char* const kTrackSeeds[] = {"Yesterday",
                                   "All You Need Is Love",
                                   "Lövé Me Do",
                                   "Love_Song",
                                   "Love%Song",
                                   "O'Connor",
                                   "\"Quoted\"",
                                   "Night and Day",
                                   "Rock \"n\" Roll",
                                   "Day Night",
                                   "ab",
                                   "Great Beat"};
const char* const kGenres[] = {"rock", "pop", "jazz"};

class SearchTest : public LibraryTest {
 protected:
  // Tables are created before Seed writes into them; the later tests call CreateTables again on a
  // filled file to see what opening does to indexes that are missing, stale or out of date.
  void SetUp() override {
    LibraryTest::SetUp();
    CreateTables(*driver_);
    Seed();
  }

  // Normalize runs after set_name, because the scans filter and order on the normalized columns it
  // fills in, so a record named but not normalized would not be found by either side.
  template <class R>
  static R Named(const std::string& name) {
    R record;
    *record.mutable_id() = NewId();
    record.set_name(name);
    api::Item(record).Normalize();
    record.mutable_isdeleted()->set_v(false);
    return record;
  }

  // Every artist has albums of several names, every album tracks of several names; some
  // records are deleted, one album has no artist, one track no album.
  void Seed() {
    // n counts the tracks made so far and picks every seed. For the first artist, album 0 takes
    // kAlbumSeeds[0], its tracks take kTrackSeeds[0], [6] and [(2*5+2)%12] = [0], and album 1
    // takes kAlbumSeeds[(3+1)%6] = "x_y z". The loops make 10 artists, 20 albums and 60 tracks.
    int n = 0;
    for (const char* artist_name : kArtistSeeds) {
      Artist artist = Named<Artist>(artist_name);
      artist.set_albumscount(2);
      artists_.push_back(artist);
      for (int a = 0; a < 2; ++a) {
        Album album = Named<Album>(kAlbumSeeds[(n + a) % std::size(kAlbumSeeds)]);
        *album.mutable_artistid() = artist.id();
        album.set_trackscount(3);
        // Albums start at n = 0, 3, 6, 9, 12, ..., giving dateAdded 0, 3, 2, 1, 0, ... so several
        // albums share a date and the index and the scan must agree on how ties fall.
        album.set_dateadded(static_cast<uint64_t>(n % 4));  // ties in the default order
        albums_.push_back(album);
        for (int t = 0; t < 3; ++t) {
          Track track = Named<Track>(kTrackSeeds[(n * 5 + t) % std::size(kTrackSeeds)]);
          *track.mutable_albumid() = album.id();
          track.set_genrename(kGenres[(n + t) % 3]);
          // The middle track of each album gets localId "true", which is the value the downloaded
          // list filters on below.
          if (t == 1) track.set_localid("true");
          tracks_.push_back(track);
          ++n;
        }
      }
    }
    // Tracks are joined to albums without testing the album's isDeleted, so tracks 9 to 11 stay
    // listed and searchable by this album's name.
    albums_[3].mutable_isdeleted()->set_v(true);  // its tracks still show its name
    artists_[4].mutable_isdeleted()->set_v(true);
    tracks_[5].mutable_isdeleted()->set_v(true);
    // The orphan's artistId names no stored artist, so the LEFT JOIN to artists gives NULL columns
    // for its track; "lone" likewise has no stored album.
    Album orphan = Named<Album>("Love Without Artist");
    *orphan.mutable_artistid() = NewId();
    orphan.set_trackscount(1);
    albums_.push_back(orphan);
    Track lone = Named<Track>("Lone Love");
    *lone.mutable_albumid() = NewId();
    tracks_.push_back(lone);
    tracks_.push_back(Named<Track>("100% Love_Song"));
    Track in_orphan = Named<Track>("Beat It");
    *in_orphan.mutable_albumid() = orphan.id();
    tracks_.push_back(in_orphan);
    ASSERT_TRUE(driver_->BatchCreate(artists_, 7));
    ASSERT_TRUE(driver_->BatchCreate(albums_, 7));
    ASSERT_TRUE(driver_->BatchCreate(tracks_, 7));

    api::Playlist playlist = Named<api::Playlist>("Mixed");
    ASSERT_TRUE(driver_->Create(playlist));
    playlist_ = playlist.id();
    // One item per track, bearing the track's name, with order number i. Every fourth item goes to
    // a playlist that does not exist, so only the others are in playlist_. Every seventh is
    // deleted, and every third has an album artist name, so each searched column has both matches
    // and non-matches.
    for (size_t i = 0; i < tracks_.size(); ++i) {
      PlaylistItem item = Named<PlaylistItem>(tracks_[i].name());
      *item.mutable_playlistid() = i % 4 == 0 ? NewId() : playlist_;
      item.set_ordernum(static_cast<int64_t>(i));
      item.set_artistname(kArtistSeeds[i % std::size(kArtistSeeds)]);
      item.set_albumname(kAlbumSeeds[i % std::size(kAlbumSeeds)]);
      item.set_albumartistname(i % 3 == 0 ? "ÉDITH and the Lovers" : "");
      if (i % 7 == 0) item.mutable_isdeleted()->set_v(true);
      items_.push_back(item);
    }
    ASSERT_TRUE(driver_->BatchCreate(items_, 7));
  }

  // The compared result is ids in list order plus the total, so equality also requires the index
  // search to return rows in the same order as the scan.
  struct Listed {
    std::vector<std::string> ids;
    int64_t total = 0;
    bool operator==(const Listed&) const = default;
  };
  template <class R>
  static Listed ListedOf(const std::vector<R>& rows, int64_t total) {
    Listed listed{{}, total};
    for (const R& row : rows) listed.ids.push_back(objectid::Hex(row.id()));
    return listed;
  }

  // The plain scan: the filter's LIKE test on every row of the query.
  template <class R>
  Listed Scan(driver::Query query, const char* term, const std::vector<std::string>& columns,
              bool count_filtered = true) {
    // The count query is copied before the filter is appended. With count_filtered false, the
    // total counts every row of the unfiltered query, which is what the playlist items' total is
    // compared against.
    driver::Query count = query;
    query.AppendWhere(FilterWhere(term, columns));
    if (count_filtered) count = query;
    auto total = driver_->Count(R::default_instance(), &count);
    EXPECT_TRUE(total) << total.error().message();
    std::vector<R> rows;
    EXPECT_TRUE(driver_->Find(rows, &query));
    // A failed count gives -1, which no library total can equal, so it shows as a mismatch.
    return ListedOf(rows, total.value_or(-1));
  }

  // Every list searched for every term, from the indexes and by the scan.
  void ExpectSameAsScan(const std::string& when) {
    const Library library(*driver_);
    // The total of an unfiltered list of tracks is the count the triggers keep.
    auto kept = LiveRows(*driver_, "tracks");
    ASSERT_TRUE(kept && kept->has_value()) << when;
    driver::Query live;
    live.where = {Where("isDeleted", FieldOpEq, false)};
    EXPECT_EQ(**kept, driver_->Count(Track::default_instance(), &live).value_or(-1)) << when;
    // The default order, a single column, and a descending album column with a track column after
    // it. The last one orders through the albums join.
    const std::vector<std::vector<std::string>> track_orders = {
        {}, {"genreName"}, {"albums.normalizedName desc", "tracks.normalizedName"}};
    for (const char* term : kTerms) {
      SCOPED_TRACE(when + ", term \"" + term + "\"");
      driver::Query artists;
      artists.where = {Where("isDeleted", FieldOpEq, false)};
      artists.order = {"normalizedName"};
      // Offset 0 and limit 0 are compared with a scan that has no limit, so the equality demands
      // that this call return every match.
      auto artist_page = library.Artists(0, 0, artists.order, {}, term);
      auto artist_total = library.ArtistsCount({}, term);
      ASSERT_TRUE(artist_page && artist_total);
      EXPECT_EQ(ListedOf(*artist_page, *artist_total),
                Scan<Artist>(artists, term, kArtistNames.columns))
          << "artists";

      driver::Query albums;
      albums.where = {Where("isDeleted", FieldOpEq, false)};
      albums.order = {"dateAdded desc"};
      auto album_page = library.Albums(0, 0, albums.order, {}, term);
      auto album_total = library.AlbumsCount({}, term);
      ASSERT_TRUE(album_page && album_total);
      EXPECT_EQ(ListedOf(*album_page, *album_total), Scan<Album>(albums, term, {"normalizedName"}))
          << "albums";
      driver::Query of_artist = albums;
      of_artist.where.push_back(Where("artistId", FieldOpEq, artists_[1].id()));
      of_artist.order = {"normalizedName"};
      auto artist_albums = library.ArtistAlbums(artists_[1].id(), {}, term);
      ASSERT_TRUE(artist_albums);
      // ArtistAlbums gives no total, so only the ids and their order are compared.
      EXPECT_EQ(ListedOf(*artist_albums, 0).ids,
                Scan<Album>(of_artist, term, {"normalizedName"}).ids)
          << "albums of an artist";

      for (const auto& order : track_orders) {
        // Each order is tried unfiltered, restricted to one genre, and restricted to downloaded
        // tracks, so the term search is checked combined with each extra WHERE clause.
        for (const auto& [genre, downloaded] :
             std::vector<std::pair<std::string, bool>>{{"", false}, {"rock", false}, {"", true}}) {
          driver::Query tracks;
          // The joins make the albums' and artists' columns available both to the LIKE test over
          // kTrackNames.columns and to the album ordering.
          tracks.AddJoin("LEFT JOIN albums ON tracks.albumId = albums.id");
          tracks.AddJoin("LEFT JOIN artists ON albums.artistId = artists.id");
          tracks.where = {Where("tracks.isDeleted", FieldOpEq, false)};
          if (!genre.empty()) tracks.where.push_back(Where("tracks.genreName", FieldOpEq, genre));
          if (downloaded) tracks.where.push_back(Where("tracks.localId", FieldOpEq, "true"));
          tracks.order = order;
          auto page = library.Tracks(0, 0, order, genre, term, downloaded);
          ASSERT_TRUE(page);
          EXPECT_EQ(ListedOf(page->tracks, page->total),
                    Scan<Track>(tracks, term, kTrackNames.columns))
              << "tracks, genre \"" << genre << "\", downloaded " << downloaded << ", order "
              << (order.empty() ? "none" : order[0]);
        }
      }
      // Offset 2 and limit 3 check that paging is applied after the search filter, matching the
      // scan with the same offset and limit.
      auto first = library.Tracks(2, 3, {}, "", term, false);
      driver::Query paged;
      paged.AddJoin("LEFT JOIN albums ON tracks.albumId = albums.id");
      paged.AddJoin("LEFT JOIN artists ON albums.artistId = artists.id");
      paged.where = {Where("tracks.isDeleted", FieldOpEq, false)};
      paged.offset = 2;
      paged.limit = 3;
      ASSERT_TRUE(first);
      EXPECT_EQ(ListedOf(first->tracks, first->total),
                Scan<Track>(paged, term, kTrackNames.columns))
          << "a page of tracks";

      driver::Query items;
      items.where = {Where("isDeleted", FieldOpEq, false),
                     Where("playlistId", FieldOpEq, playlist_)};
      items.order = {"orderNum"};
      auto item_page = library.PlaylistItems(playlist_, 0, 0, items.order, term);
      ASSERT_TRUE(item_page);
      EXPECT_EQ(ListedOf(item_page->items, item_page->total),
                Scan<PlaylistItem>(items, term, kPlaylistItemNames.columns, false))
          << "playlist items";
    }
  }

  // Copies of the seeded records. The tests edit and save these, so they always hold the values
  // last written.
  std::vector<Artist> artists_;
  std::vector<Album> albums_;
  std::vector<Track> tracks_;
  std::vector<PlaylistItem> items_;
  objectid::ObjectId playlist_;
};

TEST_F(SearchTest, TermsFindWhatAScanFinds) {
  ExpectSameAsScan("seeded");
  // A few answers that the comparison alone would not pin down.
  const Library library(*driver_);
  // A check the scan comparison cannot make, because the scan escapes the term the same way
  // through FilterWhere.
  auto literal = library.Tracks(0, 0, {}, "", "0% love_song", false);
  ASSERT_TRUE(literal);
  ASSERT_EQ(literal->tracks.size(), 1u);
  EXPECT_EQ(literal->tracks[0].name(), "100% Love_Song");
  // A term in plain letters counts the artist "ＬＯＶＥ Ｂａｎｄ", and the expected count is exactly 1.
  auto full_width = library.ArtistsCount({}, "love band");
  ASSERT_TRUE(full_width);
  EXPECT_EQ(*full_width, 1);
}

// Every Library write path is used once: updates, moving albums and tracks, deletes, wipes,
// upserts that rename, delete, restore and add. Records also arrive for ids already referenced,
// and writes made straight through the driver are included, before the comparison runs again.
TEST_F(SearchTest, IndexesFollowEveryWrite) {
  const Library library(*driver_);
  artists_[0].set_name("Lovebirds");  // renamed: its tracks are found by the new name
  ASSERT_TRUE(library.UpdateArtist(artists_[0]));
  albums_[0].set_name("Night Fever");
  ASSERT_TRUE(library.UpdateAlbum(albums_[0]));
  ASSERT_TRUE(library.ChangeAlbumsArtistId(artists_[1].id(), artists_[2].id()));
  ASSERT_TRUE(library.ChangeTracksAlbumId(albums_[4].id(), albums_[5].id()));
  ASSERT_TRUE(library.DeleteTracks({tracks_[0].id(), tracks_[7].id()}));
  ASSERT_TRUE(library.WipeAlbum(albums_[6].id()));
  ASSERT_TRUE(library.WipeArtist(artists_[3].id()));
  tracks_[9].set_name("Love Is All");
  api::Item(tracks_[9]).Normalize();
  tracks_[10].mutable_isdeleted()->set_v(true);
  tracks_[5].mutable_isdeleted()->set_v(false);  // restored
  Track pulled = Named<Track>("Brand New Love");
  *pulled.mutable_albumid() = albums_[1].id();
  ASSERT_TRUE(library.UpsertTracks({tracks_[9], tracks_[10], tracks_[5], pulled}));
  // This takes the album id of the last seeded track, so the upsert renames that album and gives
  // it artists_[5] as artist.
  Album late = Named<Album>("Late Album");  // tracks that named it before it came
  *late.mutable_id() = tracks_.back().albumid();
  *late.mutable_artistid() = artists_[5].id();
  ASSERT_TRUE(library.UpsertAlbums({late}));
  // This gives a stored row to the artist id the orphan album was seeded with, which until now
  // named no artist.
  Artist found = Named<Artist>("Found Artist");
  *found.mutable_id() = albums_.back().artistid();
  ASSERT_TRUE(library.CreateArtist(found));
  items_[1].set_albumartistname("Édith's Love");
  items_[1].set_name("Renamed");
  ASSERT_TRUE(library.UpdatePlaylistItem(items_[1]));
  // Every other searched column of the items, and the soft deletes of albums and artists.
  items_[5].set_albumname("Happy Days");
  ASSERT_TRUE(library.UpdatePlaylistItem(items_[5]));
  items_[10].set_artistname("Zoe Keating");
  ASSERT_TRUE(library.UpdatePlaylistItem(items_[10]));
  items_[6].mutable_isdeleted()->set_v(true);
  // driver_->Save goes around Library, so only what the database itself does on write can bring
  // the search index up to date.
  ASSERT_TRUE(driver_->Save(items_[6]));
  albums_[2].mutable_isdeleted()->set_v(true);
  ASSERT_TRUE(driver_->Save(albums_[2]));
  artists_[5].mutable_isdeleted()->set_v(true);
  ASSERT_TRUE(driver_->Save(artists_[5]));
  Status deleted = library.DeletePlaylistItems(playlist_, {items_[2].id()});
  ASSERT_TRUE(deleted) << deleted.error().message();
  ExpectSameAsScan("after the edits");
  // All tracks are deleted and written again in a single batch, so both the kept track count and
  // the track index must drop to zero and be rebuilt.
  ASSERT_TRUE(driver_->DeleteAll(Track::default_instance()));  // and tracks come back
  ASSERT_TRUE(driver_->BatchCreate(tracks_, 500));
  ExpectSameAsScan("after the tracks came back");
}

TEST_F(SearchTest, OpeningBuildsMissingIndexes) {
  // The rows written after the drop go into a file with no search indexes. The count of 1 below
  // shows that CreateTables indexed rows that were already stored.
  ASSERT_TRUE(DropSearchIndexes(*driver_));  // a library file of an earlier version
  const Library library(*driver_);
  Artist unseen = Named<Artist>("Written Without Index");
  ASSERT_TRUE(driver_->Create(unseen));
  Track uncounted = Named<Track>("Written Without Count");
  ASSERT_TRUE(driver_->Create(uncounted));
  CreateTables(*driver_);
  auto total = library.ArtistsCount({}, "without index");
  ASSERT_TRUE(total);
  EXPECT_EQ(*total, 1);
  // A second CreateTables on a library that is already indexed must not add duplicate entries or
  // drop any, which the full comparison then checks.
  CreateTables(*driver_);  // and again: the indexes stay right
  ExpectSameAsScan("opened without indexes");
}

TEST_F(SearchTest, OpeningRebuildsAnIndexWhoseTriggersWentMissing) {
  // Writes made while a trigger was gone (an older program, a damaged file) are not in the
  // index; opening the library must not trust it.
  std::vector<SchemaObject> none;
  ASSERT_TRUE(driver_->Raw("DROP TRIGGER tracks_search_tracks_update", none));
  ASSERT_TRUE(driver_->Raw("DROP TRIGGER playlist_items_search_playlist_items_insert", none));
  tracks_[2].set_name("Unindexed Love");
  api::Item(tracks_[2]).Normalize();
  ASSERT_TRUE(driver_->Save(tracks_[2]));
  PlaylistItem late = Named<PlaylistItem>("Unindexed Item");
  *late.mutable_playlistid() = playlist_;
  ASSERT_TRUE(driver_->Create(late));
  CreateTables(*driver_);
  ExpectSameAsScan("opened with triggers missing");
  const Library library(*driver_);
  auto found = library.Tracks(0, 0, {}, "", "unindexed", false);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->total, 1);
}

TEST_F(SearchTest, OpeningReindexesATableRebuiltWithNewRowids) {
  // The state is captured before the table is rebuilt, so AfterMigration can tell the index must
  // be refilled, because every rowid changes.
  auto before = SearchIndexes::BeforeMigration(*driver_);
  ASSERT_TRUE(before);
  // What the driver does to a table whose column changed: its rows copied, here in the
  // reverse order, so that every row has another rowid.
  std::vector<SchemaObject> none;
  for (const char* sql :
       {"CREATE TABLE tracks__rebuilt AS SELECT * FROM tracks WHERE 0",
        "ALTER TABLE tracks__rebuilt ADD COLUMN legacy text",
        "INSERT INTO tracks__rebuilt SELECT *, NULL FROM tracks ORDER BY rowid DESC",
        "DROP TABLE tracks", "ALTER TABLE tracks__rebuilt RENAME TO tracks"}) {
    ASSERT_TRUE(driver_->Raw(sql, none)) << sql;
  }
  ASSERT_TRUE(before->AfterMigration(*driver_));
  ExpectSameAsScan("after a rebuild");
}

TEST_F(SearchTest, ClearEmptiesTheIndexes) {
  const Library library(*driver_);
  // Seed below appends to the member vectors, so its batches write the first round's records again
  // alongside the new ones, and the comparison runs over both.
  library.Drop();
  auto artists = library.ArtistsCount({}, "beatles");
  ASSERT_TRUE(artists);
  EXPECT_EQ(*artists, 0);
  auto tracks = library.Tracks(0, 0, {}, "", "yesterday", false);
  ASSERT_TRUE(tracks);
  EXPECT_EQ(tracks->total, 0);
  EXPECT_TRUE(tracks->tracks.empty());
  Seed();
  ExpectSameAsScan("cleared and filled again");
}

// MatchOf lower-cases each word, quotes it with inner quotes doubled, and joins the words with
// AND. Words shorter than three characters are dropped, counted in characters, not bytes. So "Love
// Me do" keeps only "love", "日本" gives nothing, and "日本語" is kept.
TEST(MatchOfTest, QuotesLowerCasesAndSkipsShortWords) {
  struct Case {
    const char* normalized;
    const char* match;
  };
  const Case cases[] = {
      {"love", R"("love")"},
      {"Love Me do", R"("love")"},
      {"more love", R"("more" AND "love")"},
      {"lo ve", ""},
      {"rock \"n\" roll", R"("rock" AND """n""" AND "roll")"},
      {"été", R"("été")"},
      {"日本", ""},
      {"日本語", R"("日本語")"},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchOf(c.normalized), c.match) << c.normalized;
}

}  // namespace
}  // namespace pellar::library

/*
 * Tests the listing helpers. OrderTerms turns client order keys into SQL order terms and refuses
 * anything that is not a column of the listed or joined tables. PageOf applies limit and
 * default-order rules to list parameters. FilterWhere builds an OR group of LIKE conditions from
 * normalised filter text. ListAnswer wraps a total and records into a reply. RowsJsonTest checks
 * that writing JSON straight from query rows gives byte-identical text, and identical errors, to
 * loading the records and writing those, even over cells the driver would not write itself.
 */
#include "db/library/listing.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "rpc/message.h"
#include "services/api/v1/json.h"
#include "services/api/v1/records.h"
#include "testing/fill.h"

namespace pellar::library {
namespace {

// Tracks are listed with albums and artists joined. "album" and "artist" are aliases for the
// joined tables' normalized names.
const OrderColumns kTrackColumns{
    api::Track::descriptor(),
    {api::Album::descriptor(), api::Artist::descriptor()},
    {{"album", "albums.normalizedName"}, {"artist", "artists.normalizedName"}}};

TEST(OrderTermsTest, TranslatesKnownKeys) {
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> terms;
  };
  // A leading "-" becomes " desc". Aliases are replaced by their columns, and table-qualified
  // columns of the joined tables pass through as given.
  const Case cases[] = {
      {{}, {}},
      {{"name"}, {"name"}},
      {{"-dateAdded"}, {"dateAdded desc"}},
      {{"album"}, {"albums.normalizedName"}},
      {{"-artist", "trackNumber"}, {"artists.normalizedName desc", "trackNumber"}},
      {{"tracks.trackNumber"}, {"tracks.trackNumber"}},
      {{"-albums.name", "artists.dateAdded"}, {"albums.name desc", "artists.dateAdded"}},
  };
  for (const Case& c : cases) {
    auto terms = OrderTerms(c.keys, kTrackColumns);
    ASSERT_TRUE(terms) << terms.error().message();
    EXPECT_EQ(*terms, c.terms);
  }
}

TEST(OrderTermsTest, RefusesWhatIsNoColumnOfTheTables) {
  const char* refused[] = {
      "",
      "-",
      "--name",
      "nosuch",
      "name desc",
      "name; DROP TABLE tracks",
      "playlists.name",  // a table the list does not join
      "albums.nosuch",
      "artistId",  // a column of albums, not of tracks
      "albums.",
      ".name",
      "Album",  // aliases match exactly
      "(select 1)",
  };
  for (const char* key : refused) {
    // "name" is valid and placed first, so the failure and its message can only come from the
    // refused key.
    auto terms = OrderTerms(std::vector<std::string>{"name", key}, kTrackColumns);
    ASSERT_FALSE(terms) << key;
    EXPECT_EQ(terms.error().code(), ErrorCode::kInvalidArgument);
    EXPECT_EQ(terms.error().message(), "invalid order key \"" + std::string(key) + "\"");
  }
}

TEST(PageOfTest, FollowsThePagingRules) {
  const std::vector<std::string> by_date = {"-dateAdded"};
  struct Case {
    int64_t limit;
    std::vector<std::string> order;
    const std::vector<std::string>* default_order;
    int64_t want_limit;
    std::vector<std::string> want_order;
  };
  // A limit of 0 becomes 100, and any given order then gives way to the default order. A positive
  // limit keeps the given order, or the default if none is given.
  const Case cases[] = {
      {0, {}, &by_date, 100, by_date},
      {0, {"name"}, &by_date, 100, by_date},  // a page of 100 takes the default order
      {5, {}, &by_date, 5, by_date},
      {5, {"name"}, &by_date, 5, {"name"}},
      {-1, {}, &by_date, -1, by_date},  // kept: no limit
      {0, {"name"}, nullptr, 100, {"name"}},
      {0, {}, nullptr, 100, {}},
  };
  for (const Case& c : cases) {
    Page page =
        PageOf(ListParams{.offset = 7, .limit = c.limit, .order = c.order}, c.default_order);
    EXPECT_EQ(page.offset, 7);
    EXPECT_EQ(page.limit, c.want_limit);
    EXPECT_EQ(page.order, c.want_order);
  }
}

TEST(FilterWhereTest, NormalisesAndJoinsColumnsWithOr) {
  EXPECT_TRUE(FilterWhere("   ", {"normalizedName"}).empty());
  // Leading and trailing spaces are dropped, "ë" is folded to "e", fullwidth letters become ASCII,
  // and case is lowered. The double space inside is kept.
  auto where = FilterWhere(" Zoë  ＢＥＡＴ ", {"artists.normalizedName", "tracks.normalizedName"});
  ASSERT_EQ(where.size(), 1u);
  ASSERT_TRUE(where[0].is_group());
  ASSERT_EQ(where[0].group.size(), 2u);
  for (const auto& item : where[0].group) {
    EXPECT_EQ(item.op, driver::FieldOpLike);
    EXPECT_EQ(item.join_op, driver::WhereItemOpOr);
    EXPECT_EQ(item.value, driver::Value("zoe  beat"));
  }
  // The group keeps the columns in the order they were given.
  EXPECT_EQ(where[0].group[1].field, "tracks.normalizedName");
}

TEST(ListAnswerTest, WritesTotalAndRecords) {
  std::vector<api::Artist> artists(2);
  artists[0].set_name("A");
  artists[1].set_name("B");
  artists[1].set_albumscount(3);
  auto answer = ListAnswer(9, artists);
  ASSERT_TRUE(answer && *answer);
  // The reply's bytes are those of the document the records' JSON reads into, in field order.
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (api::Artist& artist : artists) {
    auto text = api::MarshalJSON(artist);
    ASSERT_TRUE(text) << text.error().message();
    items.push_back(nlohmann::ordered_json::parse(*text));
  }
  const nlohmann::ordered_json document{{"total", 9}, {"items", items}};
  // The encoded reply must match byte for byte the ordered JSON document {"total", "items"} that
  // holds each record's own JSON.
  EXPECT_EQ(rpc::Encode("u", "library.artists", *answer, {}),
            rpc::Encode("u", "library.artists", rpc::Data::Text(rpc::DumpJson(document)), {}));
  EXPECT_EQ((**answer)["total"], 9);
  ASSERT_EQ((**answer)["items"].size(), 2u);
  EXPECT_EQ((**answer)["items"][1]["name"], "B");
  // The records have no id set, so their id is written as JSON null.
  EXPECT_TRUE((**answer)["items"][0]["id"].is_null());
}

// A page written straight from its rows against the same page written from its records, over
// rows holding every field and rows whose cells are of other kinds than the driver writes (as
// another writer or an older schema may leave them).
class RowsJsonTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // The fixture only creates the up-sync and upload tables, so the library tables are created
    // here as well.
    CreateTables(*driver_);
  }

  // Track `i`'s row, changed by `set` ("name = NULL").
  void Change(int i, const std::string& set) {
    std::vector<api::Track> none;
    // Rows are inserted in order into a fresh table, so track i sits at rowid i + 1.
    ASSERT_TRUE(
        driver_->Raw("UPDATE tracks SET " + set + " WHERE rowid = ?", none, {int64_t{i} + 1}))
        << set;
  }

  struct Written {
    Status status;
    std::string text;
  };
  Written FromRows(const driver::Query& query) {
    Written rows;
    // Writes JSON straight from the query's rows, with no records built in between.
    rows.status = AppendRowsJson(*driver_, api::Track::default_instance(), query, rows.text);
    return rows;
  }
  Written FromRecords(const driver::Query& query) {
    std::vector<api::Track> tracks;
    Written records;
    records.status = driver_->Find(tracks, &query);
    if (!records.status) return records;
    // AppendRecordsJson takes message pointers, so the tracks vector must outlive the call.
    std::vector<google::protobuf::Message*> pointers;
    for (api::Track& track : tracks) pointers.push_back(&track);
    records.status = AppendRecordsJson(pointers, records.text);
    return records;
  }
};

TEST_F(RowsJsonTest, RowsAreWrittenAsTheirRecords) {
  const std::string odd[] = {
      "trackNumber = '42'",                  // a number's text in an integer column
      "bitrate = 3.0, discTotal = -2.0",     // whole reals in integer columns
      "duration = 7, startPosition = -0.0",  // an integer in a real column; minus zero
      "duration = 1e300, startPosition = 1e-7",
      "name = 12, composer = 0.5",  // numbers in text columns
      "name = NULL, bpm = NULL, duration = NULL, isCompilation = NULL, albumId = NULL",
      "composer = x'68c3a9', lyrics = CAST(x'ff08' AS TEXT)",  // a blob; bytes not UTF-8
      "albumId = upper(albumId), id = ''",  // upper-case digits; an empty identifier
      "isCompilation = 2, partial = -1",    // flags neither 1 nor 0
      "bpm = -1, releaseYear = 4294967297, fileItemSize = -1, dateAdded = 9223372036854775807",
  };
  const int n = static_cast<int>(std::size(odd));
  // Two more rows than there are changes, so the last two keep every field as Fill set it.
  for (int i = 0; i < n + 2; ++i) {
    api::Track track;
    pellar::testing::Fill(track, i + 1);
    *track.mutable_id() = NewId();
    *track.mutable_albumid() = NewId();
    // A newline, quotes and a backspace in each name exercise JSON string escaping on both paths.
    track.set_name("line\n \"quoted\" \b" + std::to_string(i));
    ASSERT_TRUE(driver_->Create(track));
  }
  for (int i = 0; i < n; ++i) Change(i, odd[i]);

  driver::Query page;
  page.AddJoin("LEFT JOIN albums ON tracks.albumId = albums.id");
  page.AddSelect("tracks.*");
  driver::Query later_name = page;  // two columns of one name: the last fills the record
  // Appending a second "name" and an unknown column checks that both paths let the later duplicate
  // win and skip columns the record lacks.
  later_name.AddSelect("'album' AS name, 5 AS unknownColumn");
  for (const driver::Query* query : {&page, &later_name}) {
    const Written records = FromRecords(*query);
    ASSERT_TRUE(records.status) << records.status.error().message();
    const Written rows = FromRows(*query);
    ASSERT_TRUE(rows.status) << rows.status.error().message();
    EXPECT_EQ(rows.text, records.text);
  }
  driver::Query none = page;
  none.where = {driver::Where("tracks.name", driver::FieldOpEq, "none")};
  // A query that matches no rows writes an empty JSON array.
  EXPECT_EQ(FromRows(none).text, "[]");
}

TEST_F(RowsJsonTest, ACellItsRecordCannotTakeFailsAsTheRecordDoes) {
  const std::string refused[] = {
      "trackNumber = 'x'", "albumId = 'zz00'", "albumId = 'abc'",    "isCompilation = 'yes'",
      "partial = 1.5",     "duration = 'nan'", "discNumber = x'00'",
  };
  api::Track track;
  pellar::testing::Fill(track, 1);
  *track.mutable_id() = NewId();
  ASSERT_TRUE(driver_->Create(track));
  for (const std::string& set : refused) {
    SCOPED_TRACE(set);
    // Saving the record restores the row before each change, so every round tests exactly one bad
    // cell.
    ASSERT_TRUE(driver_->Save(track));
    Change(0, set);
    driver::Query query;
    const Written records = FromRecords(query);
    const Written rows = FromRows(query);
    ASSERT_FALSE(records.status);
    ASSERT_FALSE(rows.status);
    // Both paths must fail on each bad cell, with the same message.
    EXPECT_EQ(rows.status.error().message(), records.status.error().message());
  }
}

}  // namespace
}  // namespace pellar::library

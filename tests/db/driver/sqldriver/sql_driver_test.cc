/*
 * Exercises the SQL driver on a fresh SQLite file from DriverTest: create, read, query, count,
 * update, upsert, delete and drop. SqlDriverTest adds InsertBits, which stores eight tracks whose
 * bitrate, discNumber and bpm are the bits of their index, so a condition's expected matches can
 * be computed from the index alone. Matching runs one Query through both Find and Count, checks
 * that they agree, and returns the found names. Names and OrderedNames reduce results to a set or
 * a sequence, depending on whether order matters.
 */
#include "db/driver/sqldriver/sql_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "db/driver/not_found.h"
#include "db/driver/sqldriver/fixture.h"
#include "test_rows.pb.h"

namespace pellar::driver::sqldriver {
namespace {

using api::Album;
using api::PlaylistItem;
using api::Track;

std::set<std::string> Names(const std::vector<Track>& tracks) {
  std::set<std::string> names;
  for (const Track& t : tracks) names.insert(t.name());
  return names;
}

// Keeps the driver's result order, for the tests on ordering and paging.
std::vector<std::string> OrderedNames(const std::vector<Track>& tracks) {
  std::vector<std::string> names;
  for (const Track& t : tracks) names.push_back(t.name());
  return names;
}

class SqlDriverTest : public DriverTest {
 protected:
  // Eight tracks whose bitrate, discNumber and bpm are the bits of their number: "t0" .. "t7".
  void InsertBits() {
    std::vector<Track> tracks;
    for (uint32_t i = 0; i < 8; ++i) {
      Track t = MakeTrack("t" + std::to_string(i), i);
      // For i = 6 (binary 110): bitrate 0, discNumber 1, bpm 1.
      t.set_bitrate(i & 1);
      t.set_discnumber((i >> 1) & 1);
      t.set_bpm((i >> 2) & 1);
      tracks.push_back(t);
    }
    // A batch size of 3 stores the eight rows in statements of 3, 3 and 2 rows.
    ASSERT_TRUE(driver_->BatchCreate(tracks, 3));
  }

  std::set<std::string> Matching(std::vector<QueryWhere> where) {
    Query query;
    query.where = std::move(where);
    std::vector<Track> found;
    auto status = driver_->Find(found, &query);
    EXPECT_TRUE(status) << status.error().message();
    // Count gets the same query, and a mismatch with Find's size fails here, so every caller of
    // Matching checks both.
    auto count = driver_->Count(Track::default_instance(), &query);
    EXPECT_TRUE(count);
    EXPECT_EQ(*count, static_cast<int64_t>(found.size()));
    return Names(found);
  }
};

TEST_F(SqlDriverTest, PrecedenceFollowsSql) {
  InsertBits();
  // Each maker builds one equality on one bit. The optional argument is the joiner placed before
  // that item.
  auto a = [](WhereItemOp j = WhereItemOpAnd) { return Where("bitrate", FieldOpEq, 1, j); };
  auto b = [](WhereItemOp j = WhereItemOpAnd) { return Where("discNumber", FieldOpEq, 1, j); };
  auto c = [](WhereItemOp j = WhereItemOpAnd) { return Where("bpm", FieldOpEq, 1, j); };
  // Row i has a = bit 0, b = bit 1, c = bit 2.
  auto rows = [](auto predicate) {
    std::set<std::string> names;
    for (int i = 0; i < 8; ++i) {
      if (predicate(i & 1, (i >> 1) & 1, (i >> 2) & 1)) names.insert("t" + std::to_string(i));
    }
    return names;
  };
  // Each case pairs a list of items with the set that SQL's own precedence gives for the same
  // expression.
  struct Case {
    const char* name;
    std::vector<QueryWhere> items;
    std::set<std::string> expected;
  } cases[] = {
      {"A and B or C", {a(), b(WhereItemOpOr), c()}, rows([](int a, int b, int c) {
         // b carries the OR, so the items read a OR b AND c, and AND binds tighter.
         return a || (b && c);
       })},
      {"A or B and C", {a(), b(), c(WhereItemOpOr)}, rows([](int a, int b, int c) {
         // Here c carries the OR: a AND b OR c.
         return (a && b) || c;
       })},
      {"A and (B or C)",
       {a(), Group({b(WhereItemOpOr), c(WhereItemOpOr)})},
       rows([](int a, int b, int c) { return a && (b || c); })},
      {"(A or B) and C", {Group({a(), b(WhereItemOpOr)}), c()}, rows([](int a, int b, int c) {
         // Inside the group, a has no joiner and b's OR stays within the parentheses. The group
         // and c are joined by AND.
         return (a || b) && c;
       })},
      {"A or (B and C) as a group",
       {a(), Group({b(), c()}, WhereItemOpOr)},
       rows([](int a, int b, int c) { return a || (b && c); })},
      {"leading OR dropped", {a(WhereItemOpOr), b()}, rows([](int a, int b, int) {
         // An OR on the very first item has nothing before it and is dropped, leaving a AND b.
         return a && b;
       })},
      {"nested groups",
       {Group({a(), Group({b(), c()}, WhereItemOpOr)}), c()},
       rows([](int a, int b, int c) { return (a || (b && c)) && c; })},
  };
  for (const Case& c : cases) EXPECT_EQ(Matching(c.items), c.expected) << c.name;
}

TEST_F(SqlDriverTest, NoOpItemsAddNothing) {
  InsertBits();
  // An item with an empty field name adds no condition, whatever its operator or value, so two of
  // them match all eight rows.
  QueryWhere nothing{"", FieldOpEq, 1};
  QueryWhere nothing_or{"", FieldOpEq, Value::List{1}, WhereItemOpOr};
  EXPECT_EQ(Matching({nothing, nothing_or}).size(), 8u);
  // With the no-ops gone, the bitrate item leads, so its OR is dropped, and the empty group adds
  // nothing. That leaves bitrate = 1 AND bpm = 1, which holds for rows 5 and 7.
  EXPECT_EQ(Matching({nothing_or, Where("bitrate", FieldOpEq, 1, WhereItemOpOr), Group({nothing}),
                      Where("bpm", FieldOpEq, 1)}),
            (std::set<std::string>{"t5", "t7"}));
}

TEST_F(SqlDriverTest, InAndNotInWithLists) {
  InsertBits();
  // An empty IN list matches no row, and an empty NOT IN list matches every row.
  EXPECT_TRUE(Matching({Where("trackNumber", FieldOpIn, Value::List{})}).empty());
  EXPECT_EQ(Matching({Where("trackNumber", FieldOpNotIn, Value::List{})}).size(), 8u);
  EXPECT_EQ(Matching({Where("trackNumber", FieldOpIn, std::vector<int>{1, 3})}),
            (std::set<std::string>{"t1", "t3"}));
  // NOT IN 0..5 leaves the tracks numbered 6 and 7.
  EXPECT_EQ(Matching({Where("trackNumber", FieldOpNotIn, std::vector<int>{0, 1, 2, 3, 4, 5})}),
            (std::set<std::string>{"t6", "t7"}));
}

TEST_F(SqlDriverTest, PagingEdgeValues) {
  InsertBits();
  // A zero or negative limit or offset counts as none. So 0/0 and -5/-5 return all rows, offset 6
  // with no limit returns the last two, and an offset at or past the end returns nothing.
  struct Case {
    int64_t limit, offset;
    std::vector<std::string> expected;
  } cases[] = {
      {0, 0, {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"}},
      {-5, -5, {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"}},
      {3, 0, {"t0", "t1", "t2"}},
      {3, 6, {"t6", "t7"}},
      {0, 6, {"t6", "t7"}},
      {-1, 7, {"t7"}},
      {1, 8, {}},
      {100, 100, {}},
  };
  for (const Case& c : cases) {
    Query query;
    query.AppendOrder("trackNumber").SetLimit(c.limit).SetOffset(c.offset);
    std::vector<Track> found;
    ASSERT_TRUE(driver_->Find(found, &query));
    EXPECT_EQ(OrderedNames(found), c.expected) << c.limit << "/" << c.offset;
    auto count = driver_->Count(Track::default_instance(), &query);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 8) << "count ignores limit and offset: " << c.limit << "/" << c.offset;
  }
  Query descending;
  // Direction words are accepted in either case. bpm desc puts rows 4 to 7 first, and trackNumber
  // DESC within them gives 7, 6, 5.
  descending.AppendOrder("bpm desc").AppendOrder("trackNumber DESC").SetLimit(3);
  std::vector<Track> found;
  ASSERT_TRUE(driver_->Find(found, &descending));
  EXPECT_EQ(OrderedNames(found), (std::vector<std::string>{"t7", "t6", "t5"}));
  // A null query lists every row.
  EXPECT_TRUE(driver_->Find(found, nullptr));
  EXPECT_EQ(found.size(), 8u);
}

TEST_F(SqlDriverTest, NotFoundIsTheOneError) {
  Track missing = MakeTrack("missing");
  auto got = driver_->Get(missing);
  ASSERT_FALSE(got);
  EXPECT_TRUE(driver_->IsNotFoundErr(got.error()));
  EXPECT_EQ(got.error().message(), "record not found");

  Query query;
  query.AppendWhere({Where("name", FieldOpEq, "nobody")});
  Track one;
  auto found = driver_->FindOne(one, &query);
  ASSERT_FALSE(found);
  EXPECT_TRUE(driver_->IsNotFoundErr(found.error()));
  // Context added on the way up keeps it a not-found.
  EXPECT_TRUE(driver_->IsNotFoundErr(found.error().wrap("find track")));
  // A freshly made not-found error is recognised as one too.
  EXPECT_TRUE(driver_->IsNotFoundErr(driver_->NewErrNotFound()));

  // A failure that is not "not found" is told apart.
  query.order = {"nosuchcolumn"};
  auto bad = driver_->FindOne(one, &query);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(driver_->IsNotFoundErr(bad.error()));

  std::vector<Track> none{MakeTrack("stale")};
  query.order.clear();
  // Find with no match succeeds and empties a vector that held a stale record, where FindOne
  // reports not found.
  EXPECT_TRUE(driver_->Find(none, &query));
  EXPECT_TRUE(none.empty());
}

TEST_F(SqlDriverTest, CountOfACopyIgnoresLaterPaging) {
  InsertBits();
  Query query;
  query.AppendWhere({Where("bitrate", FieldOpEq, 1)}).AppendOrder("trackNumber");
  // The copy keeps its own where and order, so what is added to query afterwards leaves total
  // counting bitrate = 1: rows 1, 3, 5 and 7.
  Query total = query.Copy();
  query.SetLimit(1).SetOffset(1).AppendWhere({Where("bpm", FieldOpEq, 1)});
  auto count = driver_->Count(Track::default_instance(), &total);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 4);
  std::vector<Track> page;
  ASSERT_TRUE(driver_->Find(page, &query));
  // query now holds bitrate = 1 AND bpm = 1, which matches rows 5 and 7 ordered by trackNumber.
  // Offset 1 with limit 1 keeps only t7.
  EXPECT_EQ(OrderedNames(page), std::vector<std::string>{"t7"});
}

TEST_F(SqlDriverTest, RecordsRoundTripThroughTheirTables) {
  Track track = MakeTrack("Song");
  track.set_duration(181.5);
  track.set_localid("true");
  *track.mutable_albumid() = NewId();
  track.mutable_partial()->set_v(true);
  // 2^40 needs more than 32 bits, so this checks that the column keeps a 64-bit value.
  track.set_fileitemsize(uint64_t{1} << 40);
  *track.mutable_userid() = NewId();  // no column
  ASSERT_TRUE(driver_->Create(track));

  Track read;
  *read.mutable_id() = track.id();
  ASSERT_TRUE(driver_->Get(read));
  Track expected = track;
  expected.clear_userid();
  // Comparing serialized bytes checks every field, including the flags the fixture sets. userId is
  // left out because it has no column.
  EXPECT_EQ(read.SerializeAsString(), expected.SerializeAsString()) << read.DebugString();

  ASSERT_TRUE(driver_->CreateTable(PlaylistItem::default_instance()));
  PlaylistItem item;
  *item.mutable_id() = NewId();
  item.set_artworkurl("http://art/1");
  ASSERT_TRUE(driver_->Create(item));
  PlaylistItem item_read;
  *item_read.mutable_id() = item.id();
  ASSERT_TRUE(driver_->Get(item_read));
  EXPECT_EQ(item_read.artworkurl(), "http://art/1");  // kept in the column "-"
  Query by_hyphen;
  // The column named "-" can be filtered on and ordered by like any other name.
  by_hyphen.AppendWhere({Where("-", FieldOpEq, "http://art/1")}).AppendOrder("- desc");
  std::vector<PlaylistItem> items;
  ASSERT_TRUE(driver_->Find(items, &by_hyphen));
  EXPECT_EQ(items.size(), 1u);
}

// A flag column holds 1 or 0, an absent flag 0 (the lists match "isDeleted = 0"), so an absent
// flag written here reads back present and false. A NULL in a flag column (a column added to
// rows stored before it) reads back absent, through every way of reading.
TEST_F(SqlDriverTest, FlagsReadBackAsStoredAndNullAsAbsent) {
  Track written = MakeTrack("written");
  // partial is cleared to show that an absent flag is written as 0 and reads back present and
  // false.
  written.clear_partial();
  written.mutable_iscompilation()->set_v(true);
  ASSERT_TRUE(driver_->Create(written));
  Track nulled = MakeTrack("nulled");
  ASSERT_TRUE(driver_->Create(nulled));
  // Setting the two flags to an empty Value stores NULL, the state of a row stored before those
  // columns existed.
  ASSERT_TRUE(
      driver_->Updates(nulled, nullptr, {{"partial", Value()}, {"isCompilation", Value()}}));

  // Renders each flag as true, false or absent, so one string compares all three.
  auto flags = [](const Track& t) {
    auto one = [](bool has, const qozcloud::protobuf::ConvertibleBoolean& f) {
      return has ? (f.v() ? "true" : "false") : "absent";
    };
    return std::string(one(t.has_partial(), t.partial())) + "," +
           one(t.has_iscompilation(), t.iscompilation()) + "," +
           one(t.has_isdeleted(), t.isdeleted());
  };
  std::map<std::string, std::string> want = {{"written", "false,true,false"},
                                             {"nulled", "absent,absent,false"}};
  for (const Track* t : {&written, &nulled}) {
    Track got;
    *got.mutable_id() = t->id();
    ASSERT_TRUE(driver_->Get(got));
    EXPECT_EQ(flags(got), want[t->name()]) << "Get " << t->name();
  }
  std::vector<Track> found;
  ASSERT_TRUE(driver_->Find(found, nullptr));
  ASSERT_EQ(found.size(), 2u);
  for (const Track& t : found) EXPECT_EQ(flags(t), want[t.name()]) << "Find " << t.name();
  auto cursor = driver_->Cursor(Track::default_instance(), nullptr);
  int rows = 0;
  while (cursor->Next()) {
    Track t;
    t.mutable_partial()->set_v(true);  // a reused record loses what the row does not hold
    ASSERT_TRUE(cursor->Decode(t));
    EXPECT_EQ(flags(t), want[t.name()]) << "Cursor " << t.name();
    ++rows;
  }
  EXPECT_TRUE(cursor->Close());
  EXPECT_EQ(rows, 2);
  // The lists' condition still finds both rows.
  EXPECT_EQ(Matching({Where("isDeleted", FieldOpEq, false)}),
            (std::set<std::string>{"written", "nulled"}));
}

TEST_F(SqlDriverTest, UpsertKeepsOmittedColumns) {
  Track stored = MakeTrack("Old name");
  stored.set_localid("true");
  stored.set_genrename("Jazz");
  ASSERT_TRUE(driver_->Create(stored));

  Track changed = stored;
  changed.set_name("New name");
  changed.set_localid("");
  changed.set_genrename("Blues");
  Track fresh = MakeTrack("Fresh");
  fresh.set_localid("true");
  ASSERT_TRUE(
      driver_->BatchUpsert(std::vector<Track>{changed, fresh}, 500, {"localId", "genreName"}));

  Track read;
  *read.mutable_id() = stored.id();
  ASSERT_TRUE(driver_->Get(read));
  EXPECT_EQ(read.name(), "New name");
  EXPECT_EQ(read.localid(), "true");  // omitted: the stored value stays
  EXPECT_EQ(read.genrename(), "Jazz");
  Track fresh_read;
  *fresh_read.mutable_id() = fresh.id();
  ASSERT_TRUE(driver_->Get(fresh_read));
  EXPECT_EQ(fresh_read.name(), "Fresh");
  EXPECT_EQ(fresh_read.localid(), "");  // omitted in a new row: the column default

  changed.set_name("Third name");
  // Upsert with no omitted list writes every column, so the empty localId now replaces "true".
  ASSERT_TRUE(driver_->Upsert(changed));
  ASSERT_TRUE(driver_->Get(read));
  EXPECT_EQ(read.name(), "Third name");
  EXPECT_EQ(read.localid(), "");

  // Every column but the key omitted: the existing row is left alone.
  std::vector<std::string> all;
  // Every non-key column of Track, taken from the schema derived from the record's descriptor.
  for (const auto& column : (*schema::Describe(*Track::descriptor()))->columns) {
    if (!column.primary_key) all.push_back(column.name);
  }
  // With nothing left to write, the existing row stays as it was and no row is added, so the count
  // is still 2.
  ASSERT_TRUE(driver_->Upsert(changed, all));
  auto count = driver_->Count(Track::default_instance(), nullptr);
  EXPECT_EQ(*count, 2);
}

TEST_F(SqlDriverTest, BatchesLargerThanTheStatementLimitSplit) {
  std::vector<Track> tracks;
  for (int i = 0; i < 2500; ++i) tracks.push_back(MakeTrack("n" + std::to_string(i)));
  // 1000 rows of 33 columns exceed SQLite's placeholder limit: the driver splits further.
  ASSERT_TRUE(driver_->BatchUpsert(tracks, 1000));
  // The second pass finds every key already present and updates those rows, so the count stays
  // 2500 rather than doubling.
  ASSERT_TRUE(driver_->BatchUpsert(tracks, 1000));
  EXPECT_EQ(*driver_->Count(Track::default_instance(), nullptr), 2500);
}

TEST_F(SqlDriverTest, BatchCreateRollsBackOnTheFirstFailure) {
  Track existing = MakeTrack("existing");
  ASSERT_TRUE(driver_->Create(existing));
  std::vector<Track> batch;
  for (int i = 0; i < 10; ++i) batch.push_back(MakeTrack("b" + std::to_string(i)));
  batch[7] = existing;  // third statement of three rows fails on the key
  auto created = driver_->BatchCreate(batch, 3);
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().message().find("UNIQUE"), std::string::npos);
  // The whole batch rolls back, including the six rows of the two statements before the failing
  // one, so only the earlier row remains.
  EXPECT_EQ(*driver_->Count(Track::default_instance(), nullptr), 1);
}

TEST_F(SqlDriverTest, CreateAssignsIntegerKeysAndSaveWritesWholeRows) {
  ASSERT_TRUE(driver_->CreateTable(test::QueueRow::default_instance()));
  test::QueueRow first, second;
  first.set_related_id("a");
  second.set_related_id("b");
  ASSERT_TRUE(driver_->Create(first));
  ASSERT_TRUE(driver_->Create(second));
  // Create writes the assigned integer key back into the record: 1, then 2, on a fresh table.
  EXPECT_EQ(first.id(), 1);
  EXPECT_EQ(second.id(), 2);

  second.set_done(true);
  second.set_last_error("timeout");
  // Save writes the whole row under its key, changing done and last_error while keeping
  // related_id.
  ASSERT_TRUE(driver_->Save(second));
  test::QueueRow read;
  read.set_id(2);
  ASSERT_TRUE(driver_->Get(read));
  EXPECT_TRUE(read.done());
  EXPECT_EQ(read.last_error(), "timeout");
  EXPECT_EQ(read.related_id(), "b");

  test::QueueRow unsaved;  // no key: inserted
  unsaved.set_related_id("c");
  ASSERT_TRUE(driver_->Save(unsaved));
  EXPECT_EQ(unsaved.id(), 3);
  test::QueueRow gone;  // a key with no row: inserted under that key
  gone.set_id(10);
  ASSERT_TRUE(driver_->Save(gone));
  // Rows 1, 2, 3 and 10.
  EXPECT_EQ(*driver_->Count(test::QueueRow::default_instance(), nullptr), 4);

  Query pending;
  // done != true matches rows 1, 3 and 10, because row 2 was saved as done.
  pending.AppendWhere({Where("done", FieldOpNotEq, true)}).AppendOrder("timestamp");
  std::vector<test::QueueRow> rows;
  ASSERT_TRUE(driver_->Find(rows, &pending));
  EXPECT_EQ(rows.size(), 3u);
}

TEST_F(SqlDriverTest, DeleteAndUpdatesNeedAConditionOrAKey) {
  InsertBits();
  Track keyless;
  Query empty;
  // A keyless record with a null query or an empty query gives no condition at all, so both Delete
  // and Updates are refused.
  for (const Querier* query :
       {static_cast<const Querier*>(nullptr), static_cast<const Querier*>(&empty)}) {
    auto deleted = driver_->Delete(keyless, query);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().code(), ErrorCode::kInvalidArgument);
    auto updated = driver_->Updates(keyless, query, {{"genreName", "x"}});
    ASSERT_FALSE(updated);
  }
  Query only_noops;
  only_noops.where = {QueryWhere{"", FieldOpEq, 1}};
  // A query of no-op items also gives no condition and is refused, and all eight rows remain.
  EXPECT_FALSE(driver_->Delete(keyless, &only_noops));
  EXPECT_EQ(*driver_->Count(keyless, nullptr), 8);

  // By condition (an OR at the top does not escape the key).
  Query odd;
  odd.AppendWhere({Where("bitrate", FieldOpEq, 1), Where("bpm", FieldOpEq, 1, WhereItemOpOr)});
  ASSERT_TRUE(driver_->Updates(keyless, &odd, {{"genreName", "Odd"}, {"isDeleted", true}}));
  Query odd_genre;
  odd_genre.AppendWhere(
      {Where("genreName", FieldOpEq, "Odd"), Where("isDeleted", FieldOpEq, true)});
  // bitrate = 1 OR bpm = 1 holds for indexes 1, 3, 4, 5, 6 and 7, so six rows are marked.
  EXPECT_EQ(*driver_->Count(keyless, &odd_genre), 6);

  std::vector<Track> all;
  ASSERT_TRUE(driver_->Find(all, nullptr));
  Track first = all[0];
  // With both a key and a condition, both must hold, so all[0] changes only if it also meets odd.
  ASSERT_TRUE(driver_->Updates(first, &odd, {{"genreName", "First"}}));
  Query first_genre;
  first_genre.AppendWhere({Where("genreName", FieldOpEq, "First")});
  EXPECT_EQ(*driver_->Count(keyless, &first_genre), all[0].bitrate() || all[0].bpm() ? 1 : 0);

  // Delete by key alone removes exactly one row.
  ASSERT_TRUE(driver_->Delete(all[1], nullptr));  // by key only
  EXPECT_EQ(*driver_->Count(keyless, nullptr), 7);
  ASSERT_TRUE(driver_->Delete(keyless, &odd));
  // Rows 0 and 2 are the only ones outside odd, so two remain.
  EXPECT_EQ(*driver_->Count(keyless, nullptr), 2);
  ASSERT_TRUE(driver_->DeleteAll(keyless));
  EXPECT_EQ(*driver_->Count(keyless, nullptr), 0);
}

TEST_F(SqlDriverTest, InjectionThroughNamesIsRefused) {
  InsertBits();
  const char* attempts[] = {
      "name; DROP TABLE tracks",
      "name desc; DELETE FROM tracks",
      "(SELECT name FROM sqlite_master)",
      "name, 1",
      "CASE WHEN 1 THEN name END",
      "name\" DESC, \"id",
      "tracks.name) --",
  };
  // Each string is tried as an order term, as a where field and as an update column. Each attempt
  // is refused, and the final count of 8 shows that none ran.
  for (const char* attempt : attempts) {
    Query ordered;
    ordered.AppendOrder(attempt);
    std::vector<Track> found;
    auto status = driver_->Find(found, &ordered);
    ASSERT_FALSE(status) << attempt;
    EXPECT_EQ(status.error().code(), ErrorCode::kInvalidArgument) << attempt;
    Query filtered;
    filtered.AppendWhere({Where(attempt, FieldOpEq, 1)});
    EXPECT_FALSE(driver_->Count(Track::default_instance(), &filtered)) << attempt;
    EXPECT_FALSE(driver_->Updates(Track::default_instance(), &filtered, {{"name", "x"}}));
    Query all_rows;
    all_rows.AppendWhere({Where("bitrate", FieldOpGte, 0)});
    // The condition here is valid, so only the update's column name can make this fail.
    EXPECT_FALSE(driver_->Updates(Track::default_instance(), &all_rows, {{attempt, "x"}}));
  }
  EXPECT_EQ(*driver_->Count(Track::default_instance(), nullptr), 8);
  // Values never become SQL.
  Query by_value;
  by_value.AppendWhere({Where("name", FieldOpEq, "x' OR '1'='1")});
  // The value is bound as a parameter, so this string matches no name.
  EXPECT_EQ(*driver_->Count(Track::default_instance(), &by_value), 0);
}

TEST_F(SqlDriverTest, JoinedSearchWithSelects) {
  Album album;
  *album.mutable_id() = NewId();
  album.set_normalizedname("blue train");
  ASSERT_TRUE(driver_->Create(album));
  Track on_album = MakeTrack("moment's notice");
  *on_album.mutable_albumid() = album.id();
  Track other = MakeTrack("lazy bird");
  std::vector<Track> both{on_album, other};
  ASSERT_TRUE(driver_->BatchCreate(both, 10));

  Query query;
  // The join text is used as given, and the where and order items qualify their names by table.
  query.AddJoin("LEFT JOIN albums ON tracks.albumId = albums.id");
  query.AppendWhere(
      {Where("tracks.isDeleted", FieldOpEq, false),
       Group({Where("albums.normalizedName", FieldOpLike, "blue tr", WhereItemOpOr),
              Where("tracks.normalizedName", FieldOpLike, "blue tr", WhereItemOpOr)})});
  query.AppendOrder("albums.normalizedName desc");
  EXPECT_EQ(*driver_->Count(Track::default_instance(), &query), 1);
  std::vector<Track> found;
  ASSERT_TRUE(driver_->Find(found, &query));  // every column of tracks, qualified
  ASSERT_EQ(found.size(), 1u);
  // Without selects the row decodes to exactly the stored track.
  EXPECT_EQ(found[0].SerializeAsString(), on_album.SerializeAsString());
  query.AddSelect("tracks.*");
  ASSERT_TRUE(driver_->Find(found, &query));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name(), "moment's notice");
  // A select with an argument; unknown result columns are skipped.
  Query selected;
  // The ? in the select is bound to 7. extra matches no field of Track and is skipped, and with no
  // id selected the records have no id.
  selected.AddSelect("name").AddSelect("? AS extra", {7}).AppendOrder("name");
  ASSERT_TRUE(driver_->Find(found, &selected));
  EXPECT_EQ(OrderedNames(found), (std::vector<std::string>{"lazy bird", "moment's notice"}));
  EXPECT_FALSE(found[0].has_id());
}

TEST_F(SqlDriverTest, CursorAndRaw) {
  InsertBits();
  Query query;
  query.AppendOrder("trackNumber desc").SetLimit(3);
  auto cursor = driver_->Cursor(Track::default_instance(), &query);
  std::vector<std::string> names;
  while (cursor->Next()) {
    Track t;
    ASSERT_TRUE(cursor->Decode(t));
    names.push_back(t.name());
  }
  // Err reads as true when the rows ended without failure.
  EXPECT_TRUE(cursor->Err());
  EXPECT_TRUE(cursor->Close());
  EXPECT_EQ(names, (std::vector<std::string>{"t7", "t6", "t5"}));

  // An unknown order column makes Next return nothing and Err report failure, while Close still
  // succeeds.
  query.order = {"bogus"};
  auto failed = driver_->Cursor(Track::default_instance(), &query);
  EXPECT_FALSE(failed->Next());
  EXPECT_FALSE(failed->Err());
  EXPECT_TRUE(failed->Close());

  std::vector<Track> rows;
  ASSERT_TRUE(
      driver_->Raw("SELECT DISTINCT name FROM tracks WHERE trackNumber IN (?) AND "
                   "name != '?' ORDER BY name",
                   rows, {std::vector<int>{2, 4, 9}}));
  EXPECT_EQ(OrderedNames(rows), (std::vector<std::string>{"t2", "t4"}));
  // An empty list for IN (?) still runs and matches nothing.
  auto raw = driver_->Raw("SELECT name FROM tracks WHERE trackNumber IN (?)", rows,
                          {Value(Value::List{})});
  ASSERT_TRUE(raw) << raw.error().message();
  EXPECT_TRUE(rows.empty());
  // A placeholder with no argument fails.
  EXPECT_FALSE(driver_->Raw("SELECT name FROM tracks WHERE trackNumber = ?", rows, {}));
}

TEST_F(SqlDriverTest, DropTablesAndUseAfterClose) {
  const Record* tables[] = {&Track::default_instance(), &Album::default_instance()};
  ASSERT_TRUE(driver_->DropTables(tables));
  ASSERT_TRUE(driver_->DropTables(tables));  // when they exist
  // Count on a dropped table fails.
  EXPECT_FALSE(driver_->Count(Track::default_instance(), nullptr));
  ASSERT_TRUE(driver_->CreateTable(Track::default_instance()));
  EXPECT_EQ(*driver_->Count(Track::default_instance(), nullptr), 0);
  ASSERT_TRUE(driver_->Close());
  // After Close, each call fails with the message "database is closed".
  auto closed = driver_->Count(Track::default_instance(), nullptr);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "database is closed");
}

}  // namespace
}  // namespace pellar::driver::sqldriver

/*
 * Checks how API record fields map to table columns. Row turns a record into one value per
 * described column, Set scans a value back into a field, Get reads a single field, and HasKey and
 * DatabaseValue cover keys and standalone values. Each test takes its TableDescription from
 * Describe and finds columns by column name. The cases fix how absent, empty, malformed or
 * mistyped values read and scan, including the values SQLite may hand back for numeric columns.
 */
#include "db/schema/columns.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "services/api/v1/records.h"
#include "testing/fill.h"

namespace pellar::schema {
namespace {

namespace pb = google::protobuf;

using testing::Fill;

// Fills a record, turns it into a row and scans every value back into an empty record. The result
// must equal the original with every field that has no column cleared, because such fields are
// never written.
template <class Record>
void ExpectRowRoundTrip() {
  Record original;
  Fill(original);
  const TableDescription& table = **Describe(*Record::descriptor());
  // Row gives values in the order of table.columns, so row[i] pairs with columns[i] in the loop
  // below.
  std::vector<Value> row = Row(original, table);
  ASSERT_EQ(row.size(), table.columns.size());
  Record back;
  for (size_t i = 0; i < row.size(); ++i) {
    ASSERT_TRUE(Set(back, table.columns[i], row[i])) << table.columns[i].name;
  }
  // What has no column does not come back.
  Record expected = original;
  const pb::Descriptor* d = Record::descriptor();
  for (int i = 0; i < d->field_count(); ++i) {
    // A field counts as stored when some column points at its descriptor. Matching on the
    // descriptor rather than the name also covers a column such as "-" whose name differs from its
    // field's.
    bool stored =
        std::ranges::any_of(table.columns, [&](const Column& c) { return c.field == d->field(i); });
    if (!stored) expected.GetReflection()->ClearField(&expected, d->field(i));
  }
  std::string diff;
  pb::util::MessageDifferencer differ;
  // Differences are written into diff so that a failure names the fields that did not come back.
  differ.ReportDifferencesToString(&diff);
  EXPECT_TRUE(differ.Compare(expected, back)) << diff;
}

TEST(ColumnsTest, EveryRecordSurvivesARowRoundTrip) {
  ExpectRowRoundTrip<api::Artist>();
  ExpectRowRoundTrip<api::Album>();
  ExpectRowRoundTrip<api::Track>();
  ExpectRowRoundTrip<api::Playlist>();
  ExpectRowRoundTrip<api::PlaylistItem>();
}

TEST(ColumnsTest, PlaylistItemKeepsArtworkAddressAndLocalId) {
  api::PlaylistItem item;
  item.set_artworkurl("https://art/get/h");
  item.set_localid("true");
  const TableDescription& table = **Describe(*api::PlaylistItem::descriptor());
  // The artwork address is reached through the column named "-", not through a column named after
  // the field.
  EXPECT_EQ(Get(item, *table.Find("-")), Value(std::string("https://art/get/h")));
  api::PlaylistItem back;
  ASSERT_TRUE(Set(back, *table.Find("-"), Get(item, *table.Find("-"))));
  ASSERT_TRUE(Set(back, *table.Find("localId"), Get(item, *table.Find("localId"))));
  EXPECT_EQ(back.artworkurl(), "https://art/get/h");
  EXPECT_EQ(back.localid(), "true");
}

TEST(ColumnsTest, AbsentIdentifiersAndFlagsWriteEmptyAndZero) {
  api::Album album;
  const TableDescription& table = **Describe(*api::Album::descriptor());
  // An unset id reads as an empty string and an unset flag reads as 0, so these columns get a
  // value even when the record lacks the field.
  EXPECT_EQ(Get(album, *table.Find("id")), Value(std::string()));
  EXPECT_EQ(Get(album, *table.Find("isDeleted")), Value(std::int64_t{0}));
  album.mutable_isdeleted()->set_v(true);
  EXPECT_EQ(Get(album, *table.Find("isDeleted")), Value(std::int64_t{1}));
  // mutable_id makes the id present with no bytes, and it still reads as empty.
  album.mutable_id();  // present, no bytes
  EXPECT_EQ(Get(album, *table.Find("id")), Value(std::string()));
}

TEST(ColumnsTest, KeysAndLooseValues) {
  const TableDescription& table = **Describe(*api::Artist::descriptor());
  EXPECT_FALSE(table.auto_key);
  api::Artist artist;
  // HasKey is false for an absent id and for a present id with no bytes; only the twelve bytes set
  // below make it true.
  EXPECT_FALSE(HasKey(artist, table));
  artist.mutable_id();
  EXPECT_FALSE(HasKey(artist, table));
  artist.mutable_id()->set_id(std::string(12, '\x01'));
  EXPECT_TRUE(HasKey(artist, table));
  // The id's bytes are written as hex, two characters per byte: 12 bytes of 0x01 give 24
  // characters.
  EXPECT_EQ(DatabaseValue(artist.id()), Value(std::string("010101010101010101010101")));
  EXPECT_EQ(DatabaseValue(cbool::Of(true)), Value(std::int64_t{1}));
  // A whole message has no database value and gives the empty Value.
  EXPECT_EQ(DatabaseValue(artist), Value());
}

TEST(ColumnsTest, ScanCases) {
  const TableDescription& table = **Describe(*api::Track::descriptor());
  const Column& id = *table.Find("id");
  const Column& partial = *table.Find("partial");
  struct Case {
    const Column* column;
    Value value;
    std::string error;  // empty: no error
    std::string after;  // the field's hex text, or the flag as "true"/"false"/"absent"
  };
  // Each case starts from a track whose id and partial flag are set. An empty string scans into an
  // empty id, and a null clears the field. An invalid hex digit keeps the bytes read before it.
  // For the flag, only the integer 1 gives true; text fails and leaves the flag present but false.
  const Case cases[] = {
      {&id, std::string("0001abff1020304050607080"), "", "0001abff1020304050607080"},
      {&id, std::string(""), "", ""},
      {&id, std::string("00ffzz"), "column id: invalid hexadecimal byte: U+007A 'z'", "00ff"},
      {&id, std::int64_t{5}, "column id: can't scan int64 type into *ObjectId type", "6f6c64"},
      {&id, std::monostate{}, "", "absent"},
      {&partial, std::int64_t{1}, "", "true"},
      {&partial, std::int64_t{0}, "", "false"},
      {&partial, std::int64_t{2}, "", "false"},
      {&partial, std::string("1"),
       "column partial: can't scan text type into *ConvertibleBoolean type", "false"},
      {&partial, std::monostate{}, "", "absent"},
  };
  for (const Case& c : cases) {
    api::Track track;
    track.mutable_id()->set_id("old");
    track.mutable_partial()->set_v(true);
    // A failed Set still reaches the check of the field below, so the state left after an error is
    // pinned as well; the error message starts with the column name.
    auto set = Set(track, *c.column, c.value);
    EXPECT_EQ(set ? "" : set.error().message(), c.error) << c.column->name << " " << c.after;
    std::string after;
    if (c.column == &id) {
      after = track.has_id() ? objectid::Hex(track.id()) : "absent";
    } else {
      after = track.has_partial() ? (track.partial().v() ? "true" : "false") : "absent";
    }
    EXPECT_EQ(after, c.after) << c.column->name;
  }
}

TEST(ColumnsTest, NumbersAcceptWhatSQLiteMayHandBack) {
  const TableDescription& table = **Describe(*api::Track::descriptor());
  api::Track track;
  // Text holding digits is parsed into the unsigned bitrate.
  ASSERT_TRUE(Set(track, *table.Find("bitrate"), std::string("320")));
  EXPECT_EQ(track.bitrate(), 320u);
  // An integer is accepted in the real-typed duration column.
  ASSERT_TRUE(Set(track, *table.Find("duration"), std::int64_t{215}));
  EXPECT_EQ(track.duration(), 215.0);
  // A negative integer wraps in the unsigned field: -1 becomes UINT64_MAX.
  ASSERT_TRUE(Set(track, *table.Find("fileItemSize"), std::int64_t{-1}));
  EXPECT_EQ(track.fileitemsize(), UINT64_MAX);
  auto bad = Set(track, *table.Find("bitrate"), std::string("loud"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "column bitrate: can't scan text type into column bitrate");
  track.set_name("x");
  // A null scanned into a text field clears it to the empty string instead of failing.
  EXPECT_TRUE(Set(track, *table.Find("name"), std::monostate{}));
  EXPECT_EQ(track.name(), "");
}

}  // namespace
}  // namespace pellar::schema

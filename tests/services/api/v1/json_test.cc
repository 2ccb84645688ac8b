/*
 * Tests the JSON text form of the api.v1 records. MarshalJSON writes every field under its name in
 * field order, and UnmarshalJSON reads text back, accepting 0 and 1 as flags and skipping unknown
 * keys, with errors that name the field. AppendDocumentJSON must give the same bytes as
 * MarshalJSON's text re-dumped by nlohmann::ordered_json, and protojson::Read reads an already
 * parsed value. Writing builds artworkUrl from the address given to SetArtworkServiceURL, and
 * damaged or deeply nested texts must still return a result.
 */
#include "services/api/v1/json.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/api/protojson/protojson.h"
#include "services/api/v1/api.pb.h"
#include "services/api/v1/records.h"
#include "testing/fill.h"

namespace pellar::api {
namespace {

namespace pb = google::protobuf;
using nlohmann::json;

template <class Record>
void ExpectJsonRoundTrip() {
  Record original;
  testing::Fill(original);
  auto text = MarshalJSON(original);
  ASSERT_TRUE(text) << text.error().message();
  Record back;
  auto read = UnmarshalJSON(*text, back);
  ASSERT_TRUE(read) << read.error().message();
  std::string diff;
  pb::util::MessageDifferencer differ;
  differ.ReportDifferencesToString(&diff);
  // The read-back record must match the original field for field, and writing it again must give
  // identical text.
  EXPECT_TRUE(differ.Compare(original, back)) << diff;
  auto again = MarshalJSON(back);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *text);
  // Every field under its name, in field order.
  json object = json::parse(*text);
  const pb::Descriptor* d = Record::descriptor();
  // Comparing the key count with the descriptor's field count shows that no field is dropped or
  // added.
  ASSERT_EQ(object.size(), static_cast<size_t>(d->field_count()));
  // A plain json keeps keys sorted, so the text is parsed again as ordered_json to check the
  // written order against descriptor order.
  auto ordered = nlohmann::ordered_json::parse(*text);
  int i = 0;
  for (const auto& [key, value] : ordered.items()) EXPECT_EQ(key, d->field(i++)->name());
}

TEST(RecordJsonTest, EveryRecordSurvivesAJsonRoundTrip) {
  ExpectJsonRoundTrip<Artist>();
  ExpectJsonRoundTrip<Album>();
  ExpectJsonRoundTrip<Track>();
  ExpectJsonRoundTrip<Playlist>();
  ExpectJsonRoundTrip<PlaylistItem>();
}

TEST(RecordJsonTest, AbsentIdentifiersFlagsAndNestedRecordsAreNull) {
  Artist artist;
  // An empty Artist writes zeros and empty strings for plain fields, but null for the unset id,
  // isDeleted and userId messages.
  EXPECT_EQ(*MarshalJSON(artist),
            R"({"dateAdded":0,"id":null,"isDeleted":null,"lastModified":0,"name":"",)"
            R"("normalizedName":"","userId":null,"albumsCount":0,"artworkHash":"",)"
            R"("artworkUrl":""})");
  artist.mutable_isdeleted()->set_v(false);
  // Creating the id message is enough to make it present, so it is written as an empty string
  // instead of null.
  artist.mutable_id();
  json object = json::parse(*MarshalJSON(artist));
  EXPECT_EQ(object["isDeleted"], false);
  EXPECT_EQ(object["id"], "");
  Album album;
  // An unset nested record is written as null as well.
  EXPECT_TRUE(json::parse(*MarshalJSON(album))["artist"].is_null());
}

TEST(RecordJsonTest, ArtworkAddresses) {
  SetArtworkServiceURL("https://art.test");
  Album album;
  album.set_artworkhash("abc");
  album.mutable_artist()->set_artworkhash("def");
  json object = json::parse(*MarshalJSON(album));
  // The written address is the service address joined with /get/ and the hash, for the nested
  // artist too.
  EXPECT_EQ(object["artworkUrl"], "https://art.test/get/abc");
  EXPECT_EQ(object["artist"]["artworkUrl"], "https://art.test/get/def");
  EXPECT_EQ(album.artworkurl(), "https://art.test/get/abc");  // kept in the record
  EXPECT_EQ(album.artist().artworkurl(), "https://art.test/get/def");

  Playlist playlist;
  playlist.set_artworkurl("x");
  // A Playlist's artworkUrl set directly is written as given.
  EXPECT_EQ(json::parse(*MarshalJSON(playlist))["artworkUrl"], "x");

  Track track;
  // Track writes no artworkUrl key at all.
  EXPECT_FALSE(json::parse(*MarshalJSON(track)).contains("artworkUrl"));
}

TEST(RecordJsonTest, ReadingCases) {
  struct Case {
    std::string text;
    std::string error;  // empty: read succeeds
    std::string check;  // JSON pointer into the record written back, and its value
    json value;
  };
  // Every case starts from a Track with bitrate 7, and successful reads are checked by writing the
  // track back and looking up the pointer. Upper-case hex ids come back lower-case, 1 and 0 read
  // as flags but the string "true" does not, unknown nested keys are skipped, and a negative or
  // fractional bitrate fails as uint32.
  const Case cases[] = {
      {R"({"id":"0001ABFF1020304050607080"})", "", "/id", "0001abff1020304050607080"},
      {R"({"id":""})", "", "/id", ""},
      {R"({"id":null})", "", "/id", nullptr},
      {R"({"id":"abc"})", "field api.v1.Track.id: odd length hexadecimal text", "", {}},
      {R"({"isDeleted":1})", "", "/isDeleted", true},
      {R"({"isDeleted":0})", "", "/isDeleted", false},
      {R"({"isDeleted":true})", "", "/isDeleted", true},
      {R"({"isDeleted":"true"})",
       "field api.v1.Track.isDeleted: boolean unmarshal error: invalid input (\"true\")",
       "",
       {}},
      {R"({"bitrate":320,"unknown":{"a":[1,{"b":2}]},"name":"n"})", "", "/name", "n"},
      {R"({"bitrate":null})", "", "/bitrate", 7},  // null keeps the value
      {R"({"bitrate":-1})", "field api.v1.Track.bitrate: cannot read number -1 as uint32", "", {}},
      {R"({"bitrate":1.5})",
       "field api.v1.Track.bitrate: cannot read number 1.5 as uint32",
       "",
       {}},
      {R"({"name":5})", "field api.v1.Track.name: cannot read number 5 as string", "", {}},
      {R"({"duration":215})", "", "/duration", 215.0},
      {R"({"fileItemSize":18446744073709551615})", "", "/fileItemSize", UINT64_MAX},
      {R"({"id":{}})", "cannot read object into field api.v1.Track.id", "", {}},
      {R"([1])", "cannot read array into api.v1.Track", "", {}},
      {R"({"name":"a")", "invalid JSON", "", {}},
  };
  for (const Case& c : cases) {
    Track track;
    track.set_bitrate(7);
    auto read = UnmarshalJSON(c.text, track);
    if (!c.error.empty()) {
      ASSERT_FALSE(read) << c.text;
      // Parse failures come from the JSON library, so only the phrase "parse error" is matched.
      if (c.error == "invalid JSON") {
        EXPECT_NE(read.error().message().find("parse error"), std::string::npos)
            << read.error().message();
      } else {
        EXPECT_EQ(read.error().message(), c.error) << c.text;
      }
      continue;
    }
    ASSERT_TRUE(read) << c.text << ": " << read.error().message();
    json written = json::parse(*MarshalJSON(track));
    // at() throws if the pointer names no key, which also fails the test.
    EXPECT_EQ(written.at(json::json_pointer(c.check)), c.value) << c.text;
  }
}

TEST(RecordJsonTest, TrackJsonDecodesIntoAPlaylistItem) {
  Track track;
  testing::Fill(track);
  PlaylistItem item;
  // Fields shared by name carry over from the track's text, and the item's partial flag ends up
  // set.
  ASSERT_TRUE(UnmarshalJSON(*MarshalJSON(track), item));
  EXPECT_EQ(item.name(), track.name());
  EXPECT_EQ(item.fileitemsha1(), track.fileitemsha1());
  EXPECT_EQ(item.id().id(), track.id().id());
  EXPECT_TRUE(item.partial().v());
}

}  // namespace
}  // namespace pellar::api

namespace pellar::api {
namespace {

TEST(RecordJsonTest, TextsAndNumbers) {
  struct Case {
    std::string name;
    std::string written;  // the "name" value as written
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"line\nfeed\ttab\x01", R"("line\nfeed\ttab\u0001")"},
      {"Zoë 日本 🎵", "\"Zoë 日本 🎵\""},
      {"bad \xff byte \xc3", "\"bad \xef\xbf\xbd byte \xef\xbf\xbd\""},
      {"overlong \xc0\xaf", "\"overlong \xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    Track track;
    track.set_name(c.name);
    std::string text = *MarshalJSON(track);
    // The trailing comma pins the name value as a whole, not just a prefix of it.
    EXPECT_NE(text.find("\"name\":" + c.written + ","), std::string::npos) << text;
    Track back;
    ASSERT_TRUE(UnmarshalJSON(text, back)) << text;
    // Replaced bytes cannot round-trip, so only names written without them are compared after
    // reading.
    if (c.written.find("\xef\xbf\xbd") == std::string::npos) {
      EXPECT_EQ(back.name(), c.name);
    }
  }
  Track track;
  track.set_duration(215.5);
  track.set_startposition(0.1);
  track.set_fileitemsize(UINT64_MAX);
  nlohmann::json object = nlohmann::json::parse(*MarshalJSON(track));
  EXPECT_EQ(object["duration"], 215.5);
  EXPECT_EQ(object["startPosition"], 0.1);
  // UINT64_MAX must come out as an exact integer.
  EXPECT_EQ(object["fileItemSize"], UINT64_MAX);
  // NaN has no JSON form, so writing fails with an error naming the field.
  track.set_duration(std::nan(""));
  auto failed = MarshalJSON(track);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("api.v1.Track.duration"), std::string::npos);
}

// The document form is the text nlohmann::ordered_json writes for the document that the JSON
// text reads into, members in field order, so that a reply can be written without that document.
TEST(RecordJsonTest, TheDocumentFormIsTheTextOfTheDocumentItReadsInto) {
  // The leading [ checks that AppendDocumentJSON adds to text already in the buffer. The expected
  // text is MarshalJSON's output dumped compactly by ordered_json, with invalid UTF-8 replaced.
  auto expect_same = [](pb::Message& record) {
    std::string direct = "[";
    ASSERT_TRUE(AppendDocumentJSON(record, direct));
    auto text = MarshalJSON(record);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(direct, "[" + nlohmann::ordered_json::parse(*text).dump(
                                -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
        << *text;
  };
  Artist artist;
  Album album;
  Track track;
  Playlist playlist;
  PlaylistItem item;
  for (pb::Message* record :
       std::initializer_list<pb::Message*>{&artist, &album, &track, &playlist, &item}) {
    // Each record is checked both empty and after Fill.
    expect_same(*record);
    testing::Fill(*record);
    expect_same(*record);
  }
  // Control characters, DEL, invalid bytes, non-ASCII text and escaped punctuation must be written
  // the same way by both paths.
  for (const char* name : {"back\bspace form\ffeed \x01\x1f del\x7f", "bad \xff byte", "Zoë 🎵",
                           "quote \" backslash \\ slash /"}) {
    track.set_name(name);
    expect_same(track);
  }
  // Number formatting must match for signed zero, whole numbers, fractions, values at and beyond
  // 2^53, 2^63 and 2^64, the smallest subnormal and the largest double; startPosition carries the
  // negated value.
  for (double duration : {0.0, -0.0, 1.0, 100.0, -3.25, 215.5, 0.1, 1.0 / 3, 123456789.125, 1e15,
                          1e16, 1e20, 1e21, 18446744073709551616.0, 9223372036854775808.0,
                          -9223372036854775808.0, 5e-324, 1e-7, 1.7976931348623157e308}) {
    track.set_duration(duration);
    track.set_startposition(-duration);
    expect_same(track);
  }
  track.set_fileitemsize(UINT64_MAX);
  expect_same(track);
  // Nested records are written in the same form; an absent one is null.
  ::api::v1::MoveTracksRequest move;
  // An empty request has no ids, and its absent album must be written the same way by both paths.
  expect_same(move);
  *move.add_tracksids() = objectid::FromOid(objectid::NewOid());
  *move.add_tracksids() = objectid::FromOid(objectid::NewOid());
  testing::Fill(*move.mutable_dstalbum());
  move.mutable_dstalbum()->set_name("form\ffeed");
  expect_same(move);
  ::api::v1::TracksCreateReqRes tracks;
  *tracks.add_items() = track;
  // The second item has only duration set, so the list mixes a filled record and a nearly default
  // one.
  tracks.add_items()->set_duration(100);
  expect_same(tracks);
}

TEST(RecordJsonTest, ReadsAParsedValue) {
  // A parsed value follows the same rules as text: upper-case hex is accepted, 1 reads as true,
  // and the unknown extra member is skipped.
  nlohmann::json params = {{"id", "0001ABFF1020304050607080"},
                           {"isCompilation", 1},
                           {"artist", {{"name", "a"}, {"isDeleted", false}}},
                           {"extra", {1, 2, {{"x", nullptr}}}}};
  Album album;
  ASSERT_TRUE(protojson::Read(params, album));
  EXPECT_EQ(objectid::Hex(album.id()), "0001abff1020304050607080");
  EXPECT_TRUE(album.iscompilation().v());
  EXPECT_EQ(album.artist().name(), "a");
  // A false flag still makes the isDeleted message present.
  EXPECT_TRUE(album.artist().has_isdeleted());
}

}  // namespace
}  // namespace pellar::api

namespace pellar::api {
namespace {

TEST(RecordJsonTest, QueuedTextWithLineFeedReadsBack) {
  api::Playlist playlist;
  playlist.set_name("p");
  api::Playlist back;
  // A line feed after the object does not make the read fail.
  ASSERT_TRUE(UnmarshalJSON(*MarshalJSON(playlist) + "\n", back));
  EXPECT_EQ(back.name(), "p");
}

TEST(RecordJsonTest, DeepAndDamagedTextsFailCleanly) {
  // Five thousand nested arrays under a key the record does not have.
  std::string deep = R"({"extra":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  Album album;
  EXPECT_TRUE(UnmarshalJSON(deep, album));  // skipped, however deep
  // The same text, parsed first into a json value, is refused by Read.
  EXPECT_FALSE(protojson::Read(nlohmann::json::parse(deep), album));

  // Every cut and every one-byte change of a valid text reads or fails, never crashes.
  Album full;
  testing::Fill(full);
  std::string text = *MarshalJSON(full);
  // At every seventh position the text is both cut short and overwritten with each listed byte;
  // the results are discarded.
  for (size_t i = 0; i < text.size(); i += 7) {
    Album a;
    (void)UnmarshalJSON(std::string_view(text).substr(0, i), a);
    for (char c : {'"', '{', '}', '[', ',', '0', 'n', '\\', '\xff'}) {
      std::string damaged = text;
      damaged[i] = c;
      Album b;
      (void)UnmarshalJSON(damaged, b);
    }
  }
}

}  // namespace
}  // namespace pellar::api

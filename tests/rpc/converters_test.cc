/*
 * Checks how command parameters decode into records. 24-digit hex texts become object identifiers,
 * JSON booleans become flags, member names match in any letter case, a single value stands for a
 * one-element list, and null leaves a field as it was. Each failure names the field's path, with
 * dots for nesting and an index for list elements.
 */
#include "rpc/converters.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "rpc/function_command.h"
#include "services/api/v1/api.pb.h"

namespace pellar::rpc {
namespace {

using Json = nlohmann::json;

struct TrackParams {
  std::optional<objectid::ObjectId> id;
  std::vector<objectid::ObjectId> ids;
  std::optional<cbool::ConvertibleBoolean> isCompilation;
};
// PELLAR_FIELDS names the members the decoder fills, matched against the request's keys.
PELLAR_FIELDS(TrackParams, id, ids, isCompilation);

Result<TrackParams> Parse(const char* params) {
  return Decode<TrackParams>(Cmd{"", "library.updateTrack", Json::parse(params)});
}

TEST(ConvertersTest, HexTextsBecomeIdentifiersAndBooleansFlags) {
  // The lowercase key "iscompilation" still fills isCompilation, and the uppercase hex reads back
  // as lowercase from Hex.
  auto p = Parse(R"({"id":"0123456789ABCDEF01234567","ids":["00000000000000000000000a"],
                     "iscompilation":true})");
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_TRUE(p->id);
  EXPECT_EQ(objectid::Hex(*p->id), "0123456789abcdef01234567");
  ASSERT_EQ(p->ids.size(), 1u);
  EXPECT_EQ(objectid::Hex(p->ids[0]), "00000000000000000000000a");
  ASSERT_TRUE(p->isCompilation);
  EXPECT_TRUE(p->isCompilation->v());

  auto none = Parse(R"({"isCompilation":false})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->id);
  EXPECT_FALSE(none->isCompilation->v());
}

TEST(ConvertersTest, BadIdentifiersAndFlagsFailNamingTheField) {
  // 23 and 25 digits get the length message. A non-hex character, a number, a bad list element and
  // a quoted "true" each fail naming the field, with the element shown as ids[1].
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":"0123456789abcdef0123456"})", "the provided hex string is not a valid ObjectID"},
      {R"({"id":"0123456789abcdef012345678"})", "the provided hex string is not a valid ObjectID"},
      {R"({"id":"0123456789abcdef0123456z"})", "\"id\""},
      {R"({"id":12})", "\"id\""},
      {R"({"ids":["0123456789abcdef01234567","x"]})", "\"ids[1]\""},
      {R"({"isCompilation":"true"})", "\"isCompilation\""},
  };
  for (const auto& [params, want] : cases) {
    auto p = Parse(params);
    ASSERT_FALSE(p) << params;
    EXPECT_NE(p.error().message().find(want), std::string::npos)
        << params << " -> " << p.error().message();
  }
}

TEST(ConvertersTest, RecordsFillFieldByFieldWithListsAndNestedRecords) {
  const std::string a(24, 'a'), b(24, 'b');
  struct Case {
    Json given;
    int ids;             // tracksIds read
    const char* album;   // dstAlbum.name read
    std::uint32_t year;  // dstAlbum.releaseYear read
  };
  // Case two shows upper-case keys, a lone string read as a one-element list and the number 7 read
  // as the name "7". An empty object gives an empty list and keeps the album's fields, and nulls
  // keep the three preset ids.
  const Case cases[] = {
      {{{"tracksIds", {a, b}}, {"dstAlbum", {{"name", "A"}, {"releaseYear", "1999"}}}},
       2,
       "A",
       1999},
      {{{"TRACKSIDS", a}, {"dstalbum", {{"NAME", 7}}}}, 1, "7", 5},  // a single value: a list
      {{{"tracksIds", Json::object()}, {"dstAlbum", Json::object()}}, 0, "kept", 5},
      {{{"tracksIds", nullptr}, {"dstAlbum", nullptr}}, 3, "kept", 5},  // null: left as it was
  };
  for (const Case& c : cases) {
    ::api::v1::MoveTracksRequest request;
    // Three preset ids and a preset album let a field left alone be told from one that was
    // replaced or emptied.
    for (int i = 0; i < 3; ++i) *request.add_tracksids() = objectid::ObjectId();
    request.mutable_dstalbum()->set_name("kept");
    request.mutable_dstalbum()->set_releaseyear(5);
    auto ok = decode::Decode(c.given, request);
    ASSERT_TRUE(ok) << c.given << ": " << ok.error().message();
    EXPECT_EQ(request.tracksids_size(), c.ids) << c.given;
    if (c.ids > 0 && c.ids < 3) EXPECT_EQ(objectid::Hex(request.tracksids(0)), a) << c.given;
    EXPECT_EQ(request.dstalbum().name(), c.album) << c.given;
    EXPECT_EQ(request.dstalbum().releaseyear(), c.year) << c.given;
  }
}

TEST(ConvertersTest, RecordFieldsThatDoNotFitFailNamingTheirPlace) {
  // A negative year for the unsigned field, a string where a record is wanted, and a bad value two
  // records down all fail, naming the dotted path.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"tracksIds":["aaaaaaaaaaaaaaaaaaaaaaaa","x"]})", "\"tracksIds[1]\""},
      {R"({"dstAlbum":{"artistId":"abc"}})", "\"dstAlbum.artistId\""},
      {R"({"dstAlbum":{"isCompilation":1}})", "\"dstAlbum.isCompilation\""},
      {R"({"dstAlbum":{"releaseYear":-1}})", "\"dstAlbum.releaseYear\""},
      {R"({"dstAlbum":"Blue"})", "\"dstAlbum\""},
      {R"({"dstAlbum":{"artist":{"name":[1]}}})", "\"dstAlbum.artist.name\""},
  };
  for (const auto& [given, place] : cases) {
    ::api::v1::MoveTracksRequest request;
    auto ok = decode::Decode(Json::parse(given), request);
    ASSERT_FALSE(ok) << given;
    EXPECT_NE(ok.error().message().find(place), std::string::npos)
        << given << " -> " << ok.error().message();
  }
}

}  // namespace
}  // namespace pellar::rpc

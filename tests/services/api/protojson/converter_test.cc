// Records decode as parameters field by field, by the decoder's lenient rules.

#include "services/api/protojson/converter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "services/api/v1/api.pb.h"

namespace pellar {
namespace {

using Json = nlohmann::json;

// Two distinct 24-character hex identifiers; wherever one or two ids are read, a is expected first
// in the list.
TEST(RecordConverterTest, RecordsFillFieldByFieldWithListsAndNestedRecords) {
  const std::string a(24, 'a'), b(24, 'b');
  struct Case {
    Json given;
    int ids;             // tracksIds read
    const char* album;   // dstAlbum.name read
    std::uint32_t year;  // dstAlbum.releaseYear read
  };
  // Each case starts from a request holding three ids and an album named "kept" with year 5, so 3,
  // "kept" or 5 in a case mean the input left that field alone. Keys match regardless of case, a
  // number is read as name text, an empty object clears the list but keeps the album's fields, and
  // an absent releaseYear stays 5.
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
    for (int i = 0; i < 3; ++i) *request.add_tracksids() = objectid::ObjectId();
    request.mutable_dstalbum()->set_name("kept");
    request.mutable_dstalbum()->set_releaseyear(5);
    auto ok = decode::Decode(c.given, request);
    ASSERT_TRUE(ok) << c.given << ": " << ok.error().message();
    EXPECT_EQ(request.tracksids_size(), c.ids) << c.given;
    // Only results of one or two ids come from the input, so only those are checked for their
    // first id.
    if (c.ids > 0 && c.ids < 3) {
      EXPECT_EQ(objectid::Hex(request.tracksids(0)), a) << c.given;
    }
    EXPECT_EQ(request.dstalbum().name(), c.album) << c.given;
    EXPECT_EQ(request.dstalbum().releaseyear(), c.year) << c.given;
  }
}

TEST(RecordConverterTest, RecordFieldsThatDoNotFitFailNamingTheirPlace) {
  // Each input must fail, and the message must quote the path of the failing value, with list
  // elements indexed and nested fields joined by dots.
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
}  // namespace pellar

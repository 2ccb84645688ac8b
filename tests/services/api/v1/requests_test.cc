// The cloud requests that the up-sync queue keeps as JSON, and the times of UpdatesRequest.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ptypes/objectid/objectid.h"
#include "services/api/v1/api.pb.h"
#include "services/api/v1/json.h"
#include "services/api/v1/timestamps.h"

namespace pellar::api {
namespace {

using nlohmann::json;
using namespace ::api::v1;

// Reads a hex string through the object id JSON reader, recording a test failure if it is
// rejected.
objectid::ObjectId Id(std::string_view hex) {
  objectid::ObjectId id;
  EXPECT_TRUE(objectid::UnmarshalJSON(id, hex));
  return id;
}

TEST(QueuedRequestTest, MergeWithAbsentFrom) {
  MergeRequest merge;
  *merge.mutable_to() = Id("0001abff1020304050607080");
  // An unset from is written as null, with the fields in field order.
  EXPECT_EQ(*MarshalJSON(merge), R"({"from":null,"to":"0001abff1020304050607080"})");
}

TEST(QueuedRequestTest, DeleteOfNoTracksIsAnEmptyList) {
  ByIdsRequest request;
  // An empty id list is written as an empty array, not left out or written as null.
  EXPECT_EQ(*MarshalJSON(request), R"({"ids":[]})");
  request.add_ids("0001abff1020304050607080");
  ByIdsRequest back;
  ASSERT_TRUE(UnmarshalJSON(*MarshalJSON(request), back));
  ASSERT_EQ(back.ids_size(), 1);
  EXPECT_EQ(back.ids(0), "0001abff1020304050607080");
}

TEST(QueuedRequestTest, MoveAndCreateCarryWholeRecords) {
  SetArtworkServiceURL("https://art.test");
  MoveAlbumsRequest move;
  *move.add_albumsids() = Id("000000000000000000000001");
  *move.add_albumsids() = Id("000000000000000000000002");
  move.mutable_dstartist()->set_artworkhash("h");
  json object = json::parse(*MarshalJSON(move));
  EXPECT_EQ(object["albumsIds"], json({"000000000000000000000001", "000000000000000000000002"}));
  EXPECT_EQ(object["dstArtist"]["artworkUrl"], "https://art.test/get/h");
  // Ten keys, the full Artist form, so a nested record is written whole.
  EXPECT_EQ(object["dstArtist"].size(), 10u);

  PlaylistItemsCreateReqRes create;
  create.mutable_playlist()->set_name("p");
  create.add_items()->set_artworkhash("i");
  create.add_items()->set_name("second");
  std::string text = *MarshalJSON(create);
  PlaylistItemsCreateReqRes back;
  ASSERT_TRUE(UnmarshalJSON(text, back));
  ASSERT_EQ(back.items_size(), 2);
  // Writing computes artworkUrl from the hash, and reading that text stores it in the item, so
  // writing again gives the same text.
  EXPECT_EQ(back.items(0).artworkurl(), "https://art.test/get/i");
  EXPECT_EQ(back.items(1).name(), "second");
  EXPECT_EQ(back.playlist().name(), "p");
  EXPECT_EQ(*MarshalJSON(back), text);
}

TEST(QueuedRequestTest, NonHexadecimalIdentifierFailsTheRead) {
  MoveTracksRequest move;
  // A non-hex id fails the read, and so does a null inside the id list.
  EXPECT_FALSE(UnmarshalJSON(R"({"tracksIds":["00zz"],"dstAlbum":null})", move));
  EXPECT_FALSE(UnmarshalJSON(R"({"tracksIds":[null]})", move));
  // A null list is accepted and leaves no ids.
  ASSERT_TRUE(UnmarshalJSON(R"({"tracksIds":null,"dstAlbum":{"name":"a"}})", move));
  EXPECT_EQ(move.tracksids_size(), 0);
  EXPECT_EQ(move.dstalbum().name(), "a");
}

TEST(UpdatesTest, TimesAndFieldNumbers) {
  // 1500 ms splits into 1 second and 500000000 nanoseconds, and converting back gives 1500; the
  // thirteen-digit value must also keep its milliseconds exact.
  auto t = TimestampFromMillis(1500);
  EXPECT_EQ(t.seconds(), 1);
  EXPECT_EQ(t.nanos(), 500000000);
  EXPECT_EQ(MillisFromTimestamp(t), 1500);
  EXPECT_EQ(MillisFromTimestamp(TimestampFromMillis(1734000000123)), 1734000000123);

  UpdatesResponse response;
  response.set_artists(7);
  // field 2, varint: tag byte (2 << 3) | 0, then 7
  EXPECT_EQ(response.SerializeAsString(), std::string("\x10\x07", 2));
  // No field has number 1 in UpdatesResponse, and number 5 of UpdatesRequest is playlistsItems,
  // which pins the wire numbers.
  EXPECT_EQ(UpdatesResponse::descriptor()->FindFieldByNumber(1), nullptr);
  EXPECT_EQ(UpdatesRequest::descriptor()->FindFieldByNumber(5)->name(), "playlistsItems");
}

}  // namespace
}  // namespace pellar::api

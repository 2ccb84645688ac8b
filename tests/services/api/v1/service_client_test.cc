/*
 * Exercises the api.v1 service client against the fake cloud that CloudTest starts, through the
 * channel it opens. Each test calls client methods and then checks what the fake server recorded
 * (method path, headers) or what the fake store holds afterward. All calls in a test share one
 * fixture's server and store. A client call returns a value that tests as false on failure and
 * carries a code and message in error(). On success it dereferences to the reply. The cases cover
 * routing and compression, status passthrough, empty replies, a create/find/update round trip,
 * paging and ordering.
 */
#include "services/api/v1/service_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "ptypes/objectid/objectid.h"
#include "services/api/protostruct/protostruct.h"
#include "services/cloud_fixture.h"

namespace pellar::apiv1 {
namespace {

using grpc::StatusCode;

class ServiceClientTest : public testing::CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    // The client is built only after CloudTest::SetUp has filled channel_, so it never sees an
    // empty channel_.
    client_ = NewServiceClient(channel_);
  }

  // The id comes from Id(n), so Artist(1, ...) and objectid::Hex(Id(1)) name the same record in
  // requests and in the store.
  api::Artist Artist(int n, const std::string& name) {
    api::Artist a;
    a.mutable_id()->CopyFrom(Id(n));
    a.set_name(name);
    return a;
  }

  std::unique_ptr<ServiceClient> client_;
};

TEST_F(ServiceClientTest, EveryMethodCallsItsExactPath) {
  // The lambdas capture c and x by reference. Each sends a default-constructed request, because
  // only the path the client chooses is checked here, not the reply.
  const auto& c = *client_;
  const auto& x = background_;
  struct Case {
    const char* path;
    std::function<void()> call;
  } cases[] = {
      {"/api.v1.Service/AlbumFind", [&] { (void)c.AlbumFind(x, {}); }},
      {"/api.v1.Service/AlbumCreate", [&] { (void)c.AlbumCreate(x, {}); }},
      {"/api.v1.Service/AlbumUpdate", [&] { (void)c.AlbumUpdate(x, {}); }},
      {"/api.v1.Service/AlbumDeleteById", [&] { (void)c.AlbumDeleteById(x, {}); }},
      {"/api.v1.Service/MergeAlbums", [&] { (void)c.MergeAlbums(x, {}); }},
      {"/api.v1.Service/MoveAlbums", [&] { (void)c.MoveAlbums(x, {}); }},
      {"/api.v1.Service/ArtistFind", [&] { (void)c.ArtistFind(x, {}); }},
      {"/api.v1.Service/ArtistCreate", [&] { (void)c.ArtistCreate(x, {}); }},
      {"/api.v1.Service/ArtistUpdate", [&] { (void)c.ArtistUpdate(x, {}); }},
      {"/api.v1.Service/ArtistDeleteById", [&] { (void)c.ArtistDeleteById(x, {}); }},
      {"/api.v1.Service/MergeArtists", [&] { (void)c.MergeArtists(x, {}); }},
      {"/api.v1.Service/PlaylistItemFind", [&] { (void)c.PlaylistItemFind(x, {}); }},
      {"/api.v1.Service/PlaylistItemsCreate", [&] { (void)c.PlaylistItemsCreate(x, {}); }},
      {"/api.v1.Service/PlaylistItemUpdate", [&] { (void)c.PlaylistItemUpdate(x, {}); }},
      {"/api.v1.Service/PlaylistItemsDeleteById", [&] { (void)c.PlaylistItemsDeleteById(x, {}); }},
      {"/api.v1.Service/PlaylistFind", [&] { (void)c.PlaylistFind(x, {}); }},
      {"/api.v1.Service/PlaylistCreate", [&] { (void)c.PlaylistCreate(x, {}); }},
      {"/api.v1.Service/PlaylistUpdate", [&] { (void)c.PlaylistUpdate(x, {}); }},
      {"/api.v1.Service/PlaylistDeleteById", [&] { (void)c.PlaylistDeleteById(x, {}); }},
      {"/api.v1.Service/TrackFind", [&] { (void)c.TrackFind(x, {}); }},
      {"/api.v1.Service/TracksCreate", [&] { (void)c.TracksCreate(x, {}); }},
      {"/api.v1.Service/TrackUpdate", [&] { (void)c.TrackUpdate(x, {}); }},
      {"/api.v1.Service/TracksDeleteById", [&] { (void)c.TracksDeleteById(x, {}); }},
      {"/api.v1.Service/MoveTracks", [&] { (void)c.MoveTracks(x, {}); }},
      {"/api.v1.Service/Updates", [&] { (void)c.Updates(x, {}); }},
  };
  // After each call, the newest recorded call must carry that row's path, so a method wired to the
  // wrong path fails on its own row.
  for (const auto& cs : cases) {
    cs.call();
    auto calls = cloud_->server().calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().method, cs.path);
    // Every method, including the Updates call, must ask for s2 message compression in its
    // headers.
    EXPECT_EQ(calls.back().headers["grpc-encoding"], "s2");
  }
  // There are 25 rows and there must be 25 recorded calls, so a method that sent twice, for
  // example by retrying, would push the count past 25.
  EXPECT_EQ(cloud_->server().calls().size(), 25u);
}

TEST_F(ServiceClientTest, FailedCallsKeepTheServersStatus) {
  api::ArtistUpdateRequest missing;
  // Id 9 is never created, so the fake store answers the update with NOT_FOUND and its own
  // message, and the client must pass both on unchanged.
  missing.set_id(objectid::Hex(Id(9)));
  auto update = client_->ArtistUpdate(background_, missing);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().code, StatusCode::kNotFound);
  EXPECT_EQ(update.error().message, "record not found");

  for (StatusCode code : {StatusCode::kAborted, StatusCode::kUnavailable, StatusCode::kInternal}) {
    // Each fault fires once (times = 1). If the client retried, the retry would succeed and
    // ASSERT_FALSE would fail, so each of these codes must surface on the first try.
    cloud_->server().Inject("/api.v1.Service/ArtistFind",
                            fakes::Fault{.code = code, .message = "injected", .times = 1});
    auto find = client_->ArtistFind(background_, {});
    ASSERT_FALSE(find);
    EXPECT_EQ(find.error().code, code);
  }
  // Only one call is refused: this Updates fails with UNAUTHENTICATED and the next one succeeds,
  // so the refusal does not stick to the client.
  cloud_->server().FailOnceUnauthenticated();
  auto unauthenticated = client_->Updates(background_, {});
  ASSERT_FALSE(unauthenticated);
  EXPECT_EQ(unauthenticated.error().code, StatusCode::kUnauthenticated);
  EXPECT_TRUE(client_->Updates(background_, {}));
}

TEST_F(ServiceClientTest, EmptyRepliesAreSuccesses) {
  // An empty request against an empty store succeeds with zero items; it is not an error.
  auto none = client_->ArtistFind(background_, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->items_size(), 0);
  ASSERT_TRUE(client_->ArtistCreate(background_, Artist(1, "Nico")));
  api::ByIdRequest by_id;
  by_id.set_id(objectid::Hex(Id(1)));
  auto deleted = client_->ArtistDeleteById(background_, by_id);  // answers Empty
  ASSERT_TRUE(deleted);
  // A reply of zero bytes still tests as true.
  EXPECT_EQ(deleted->ByteSizeLong(), 0u);
  // Deleting marks the stored artist isDeleted instead of removing it, so Get still finds the
  // record.
  EXPECT_TRUE(cloud_->Get<api::Artist>(objectid::Hex(Id(1)))->isdeleted().v());
}

TEST_F(ServiceClientTest, CreateFindAndUpdateThroughTheStore) {
  auto created = client_->ArtistCreate(background_, Artist(1, "Nico"));
  ASSERT_TRUE(created);
  EXPECT_EQ(objectid::Hex(created->id()), objectid::Hex(Id(1)));  // the identifier sent is kept
  ASSERT_TRUE(client_->ArtistCreate(background_, Artist(2, "Can")));

  api::FindRequest first_pull;  // {"isDeleted": false}, ordered by lastModified
  (*first_pull.mutable_where()->mutable_fields())["isDeleted"].set_bool_value(false);
  (*first_pull.mutable_order()->mutable_fields())["lastModified"].set_number_value(1);
  // Both artists have isDeleted false. Ordering by lastModified ascending puts Nico, created
  // first, at index 0.
  auto all = client_->ArtistFind(background_, first_pull);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->items_size(), 2);
  EXPECT_EQ(all->items(0).name(), "Nico");

  api::FindRequest later;  // {"lastModified": {"$gt": t}}
  (*(*later.mutable_where()->mutable_fields())["lastModified"]
        .mutable_struct_value()
        ->mutable_fields())["$gt"]
      .set_number_value(static_cast<double>(all->items(0).lastmodified()));
  // $gt takes Nico's lastModified as a number, so only records modified strictly later match. Can
  // therefore needs a later timestamp than Nico for exactly one item to come back.
  auto newer = client_->ArtistFind(background_, later);
  ASSERT_TRUE(newer);
  ASSERT_EQ(newer->items_size(), 1);
  EXPECT_EQ(newer->items(0).name(), "Can");

  api::ArtistUpdateRequest rename;
  rename.set_id(objectid::Hex(Id(2)));
  // The request names the record by hex id and carries the full replacement in data. The store is
  // then read directly to confirm the new name.
  rename.mutable_data()->CopyFrom(Artist(2, "CAN"));
  auto updated = client_->ArtistUpdate(background_, rename);
  ASSERT_TRUE(updated);
  EXPECT_EQ(cloud_->Get<api::Artist>(objectid::Hex(Id(2)))->name(), "CAN");
}

TEST_F(ServiceClientTest, TracksComeInPagesAndCarryTheirLocalIds) {
  api::TracksCreateReqRes create;
  // 2500 tracks, each with a fresh local object id, so reading them back takes three 1000-item
  // pages.
  for (int i = 0; i < 2500; ++i) {
    auto* t = create.add_items();
    t->mutable_id()->CopyFrom(objectid::FromOid(objectid::NewOid()));
    t->set_name("track " + std::to_string(i));
  }
  // With AssignNewIds on, the fake store gives each record a new id, and the reply reports the
  // sent id in localid. So item 7's localid equals its request id and differs from its stored id.
  cloud_->AssignNewIds(true);
  auto stored = client_->TracksCreate(background_, create);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->items_size(), 2500);
  EXPECT_EQ(stored->items(7).localid(), objectid::Hex(create.items(7).id()));
  EXPECT_NE(objectid::Hex(stored->items(7).id()), stored->items(7).localid());

  std::vector<int> pages;
  // Skip grows by the page size until a page comes back short: skips 0, 1000 and 2000 return 1000,
  // 1000 and 500 items. A total divisible by 1000 would cost one extra, empty page.
  for (uint32_t skip = 0;; skip += 1000) {
    api::FindRequest page;
    page.set_skip(skip);
    page.set_limit(1000);
    auto found = client_->TrackFind(background_, page);
    ASSERT_TRUE(found);
    pages.push_back(found->items_size());
    if (found->items_size() < 1000) break;
  }
  EXPECT_EQ(pages, (std::vector<int>{1000, 1000, 500}));
}

// Records come in the order asked for by "lastModified", oldest first when none is asked,
// and each page of a query continues the one before in that order.
TEST_F(ServiceClientTest, FindsServeTheOrderAskedFor) {
  // The tracks are stored directly through the fake cloud, not through the client, with
  // lastModified values out of id order, so only sorting can put them right.
  for (int i = 1; i <= 5; ++i) {
    api::Track track;
    track.mutable_id()->CopyFrom(Id(i));
    track.set_name("track " + std::to_string(i));
    track.set_lastmodified(1000 + static_cast<uint64_t>((i * 3) % 5));  // 1003 1001 1004 1002 1000
    cloud_->Put(track);
  }
  struct Case {
    std::optional<int> direction;
    std::vector<uint64_t> times;
  } cases[] = {
      {std::nullopt, {1000, 1001, 1002, 1003, 1004}},
      {1, {1000, 1001, 1002, 1003, 1004}},
      {-1, {1004, 1003, 1002, 1001, 1000}},
  };
  for (const Case& c : cases) {
    // The trace shows 0 for the case with no order.
    SCOPED_TRACE(c.direction ? *c.direction : 0);
    std::vector<uint64_t> times;
    // Pages of two at skips 0, 2 and 4 return 2, 2 and 1 tracks. Joined, they must equal the full
    // sorted list, so no page may repeat or skip a record.
    for (uint32_t skip = 0; skip < 5; skip += 2) {
      api::FindRequest page;
      if (c.direction)
        *page.mutable_order() = *protostruct::EncodeToStruct({{"lastModified", *c.direction}});
      page.set_skip(skip);
      page.set_limit(2);
      auto found = client_->TrackFind(background_, page);
      ASSERT_TRUE(found);
      for (const api::Track& track : found->items()) times.push_back(track.lastmodified());
    }
    EXPECT_EQ(times, c.times);
  }
}

}  // namespace
}  // namespace pellar::apiv1

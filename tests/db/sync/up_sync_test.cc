#include "sync_fixture.h"

namespace pellar::dbsync {
namespace {

using library::UpSyncItem;

class UpSyncTest : public SyncTest {
 protected:
  bool AllDone() {
    for (const auto& row : Queue())
      if (!row.done()) return false;
    return !Queue().empty();
  }
  UpSyncItem Row(library::ItemType type, library::UpSyncItemOp op,
                 const objectid::ObjectId* related = nullptr, std::string data = "") {
    UpSyncItem row;
    row.set_type(type);
    row.set_op(op);
    if (related) *row.mutable_related_id() = *related;
    row.set_data(std::move(data));
    row.set_timestamp(library::QueueTimeNow());
    EXPECT_TRUE(driver_->Create(row));
    return row;
  }
};

TEST_F(UpSyncTest, LocalEditsReachTheCloudUnderTheIdentifiersItGives) {
  cloud_->AssignNewIds(true);
  const library::Library local = library_->UpSyncing();  // queues its changes
  api::Artist artist;
  artist.set_name("Nina");
  ASSERT_TRUE(local.CreateArtist(artist));
  api::Album album;
  album.set_name("Pastel Blues");
  *album.mutable_artistid() = artist.id();
  ASSERT_TRUE(local.CreateAlbum(album));
  artist.set_name("Nina Simone");
  ASSERT_TRUE(local.UpdateArtist(artist));
  NewManager().Start();  // the changes queued meanwhile go first

  ASSERT_TRUE(Eventually([&] { return AllDone() && Queue().size() == 3; }, kSyncWait));
  for (const auto& row : Queue()) EXPECT_EQ(row.last_error(), "") << row.id();
  auto cloud_artists = cloud_->All<api::Artist>();
  auto cloud_albums = cloud_->All<api::Album>();
  ASSERT_EQ(cloud_artists.size(), 1u);
  ASSERT_EQ(cloud_albums.size(), 1u);
  EXPECT_EQ(cloud_artists[0].name(), "Nina Simone");  // the update went under the new id
  EXPECT_FALSE(objectid::Equal(cloud_artists[0].id(), artist.id()));
  EXPECT_TRUE(objectid::Equal(cloud_albums[0].artistid(), cloud_artists[0].id()));

  auto artists = Rows<api::Artist>();
  auto albums = Rows<api::Album>();
  ASSERT_EQ(artists.size(), 1u);
  ASSERT_EQ(albums.size(), 1u);
  EXPECT_TRUE(objectid::Equal(artists[0].id(), cloud_artists[0].id()));
  EXPECT_TRUE(objectid::Equal(albums[0].id(), cloud_albums[0].id()));
  EXPECT_TRUE(objectid::Equal(albums[0].artistid(), cloud_artists[0].id()));
  // The interface hears of both moves (beside the change stream's own pushes).
  std::vector<nlohmann::json> moved;
  for (const auto& push : pusher_.Data("library.updateLibraryItem"))
    if (!push["OldId"].is_null()) moved.push_back(push);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0]["Type"], 1);
  EXPECT_EQ(moved[0]["OldId"], objectid::Hex(artist.id()));
  EXPECT_EQ(moved[0]["Document"]["id"], objectid::Hex(cloud_artists[0].id()));
  EXPECT_EQ(moved[1]["Type"], 2);
  // Written {Type, Document, OldId}, the album's members in its field order.
  std::string album_text;
  for (const std::string& text : pusher_.Texts("library.updateLibraryItem"))
    if (text.starts_with(R"({"Type":2,)") && !text.ends_with(R"("OldId":null})")) album_text = text;
  EXPECT_TRUE(album_text.starts_with(R"({"Type":2,"Document":{"artistId":")")) << album_text;
  EXPECT_TRUE(album_text.ends_with(R"(,"OldId":")" + objectid::Hex(album.id()) + "\"}"))
      << album_text;
}

TEST_F(UpSyncTest, OfflineThenOnlineSendsEachChangeExactlyOnce) {
  Manager& manager = NewManager();
  manager.Start();
  cloud_->server().Inject("/api.v1.Service/ArtistCreate",
                          {.code = grpc::StatusCode::kUnavailable, .message = "offline"});
  api::Artist artist;
  artist.set_name("Odetta");
  ASSERT_TRUE(library_->UpSyncing().CreateArtist(artist));
  ASSERT_TRUE(
      Eventually([&] { return !Queue().empty() && !Queue()[0].last_error().empty(); }, kSyncWait));
  EXPECT_FALSE(Queue()[0].done());  // kept for the next run
  EXPECT_NE(Queue()[0].last_error().find("offline"), std::string::npos);

  cloud_->server().ClearFaults();
  manager.Stop();
  ASSERT_TRUE(manager.WaitStopped(pellar::testing::kPatience));
  manager.Start();  // network up again
  ASSERT_TRUE(Eventually([&] { return AllDone(); }, kSyncWait));
  EXPECT_EQ(Queue()[0].last_error(), "");
  // Another change starts another run, which sends only that change.
  api::Artist second;
  second.set_name("Mahalia");
  ASSERT_TRUE(library_->UpSyncing().CreateArtist(second));
  ASSERT_TRUE(Eventually([&] { return AllDone() && Queue().size() == 2; }, kSyncWait));
  EXPECT_EQ(cloud_->All<api::Artist>().size(), 2u);
}

// Changes made while the cloud library is away go once it answers again, with no further local
// edit to start a run: the run tries again, less often the longer the cloud stays away.
TEST_F(UpSyncTest, ChangesPendingGoOnceTheCloudAnswersAgain) {
  ManagerOptions options = Options();
  options.up_sync_retry = {.first = 20ms, .longest = 80ms};
  Manager& manager = NewManager(std::move(options));
  manager.Start();
  cloud_->server().Inject("/api.v1.Service/ArtistCreate",
                          {.code = grpc::StatusCode::kUnavailable, .message = "offline"});
  const library::Library local = library_->UpSyncing();
  for (int i = 0; i < 20; ++i) {
    api::Artist artist;
    artist.set_name("Artist " + std::to_string(i));
    ASSERT_TRUE(local.CreateArtist(artist));
  }
  ASSERT_TRUE(Eventually([&] { return Queue().size() == 20 && !Queue()[0].last_error().empty(); },
                         kSyncWait));
  const size_t refused = CallsOf("ArtistCreate");
  ASSERT_TRUE(Eventually([&] { return CallsOf("ArtistCreate") > refused + 2; }, kSyncWait))
      << "tried again while the cloud is away";
  EXPECT_TRUE(cloud_->All<api::Artist>().empty());

  cloud_->server().ClearFaults();
  ASSERT_TRUE(Eventually([&] { return AllDone(); }, kSyncWait));
  EXPECT_EQ(cloud_->All<api::Artist>().size(), 20u);  // each once
  for (const auto& row : Queue()) EXPECT_EQ(row.last_error(), "");
}

// A change queued while a run is sending goes with that run: the ask needs no run (nor
// thread) of its own, and the run reads the queue once more before it ends.
TEST_F(UpSyncTest, AChangeAskedForDuringARunGoesWithIt) {
  api::Artist first = Artist(1, 10), second = Artist(2, 10);
  ASSERT_TRUE(driver_->Create(first));
  ASSERT_TRUE(driver_->Create(second));
  Row(library::ItemTypeArtist, library::UpSyncItemOpCreate, &first.id());
  cloud_->server().Inject("/api.v1.Service/ArtistCreate",
                          {.kind = fakes::Fault::Kind::kDelay, .delay = 300ms, .times = 1});
  auto up = NewUpSync();
  std::jthread run([&] { up->Sync(background_); });
  ASSERT_TRUE(Eventually([&] { return CallsOf("ArtistCreate") == 1; }, kSyncWait));
  Row(library::ItemTypeArtist, library::UpSyncItemOpCreate, &second.id());
  EXPECT_FALSE(up->Claim()) << "the run going on takes the ask";
  run.join();
  auto rows = Queue();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_TRUE(row.done()) << row.id();
    EXPECT_EQ(row.last_error(), "") << row.id();
  }
  EXPECT_EQ(CallsOf("ArtistCreate"), 2u);
  // With no run going on, the ask is the caller's to run.
  ASSERT_TRUE(up->Claim());
  up->RunClaimed(background_);
  EXPECT_EQ(CallsOf("ArtistCreate"), 2u);
}

TEST_F(UpSyncTest, EachRowGetsItsOwnOutcome) {
  api::Artist gone_in_cloud = Artist(1, 10);
  ASSERT_TRUE(driver_->Create(gone_in_cloud));
  const objectid::ObjectId missing_locally = Id(2);
  api::Track first = Track(3, 9, 10), second = Track(4, 9, 10);
  ASSERT_TRUE(driver_->Create(first));
  ASSERT_TRUE(driver_->Create(second));
  cloud_->server().Inject(
      "/api.v1.Service/TracksCreate",
      {.code = grpc::StatusCode::kInvalidArgument, .message = "bad track", .times = 1});
  struct Case {
    UpSyncItem row;
    const char* error;  // a part of last_error; "" for none
  } cases[] = {
      {Row(library::ItemTypeArtist, library::UpSyncItemOpDelete, &gone_in_cloud.id()),
       "record not found"},
      {Row(library::ItemTypeArtist, library::UpSyncItemOpUpdate, &missing_locally),
       "record not found"},
      // One call for both tracks: its failure is each one's.
      {Row(library::ItemTypeTrack, library::UpSyncItemOpCreate, &first.id()), "bad track"},
      {Row(library::ItemTypeTrack, library::UpSyncItemOpCreate, &second.id()), "bad track"},
      {Row(library::ItemTypeTrack, library::UpSyncItemOpCreate), "names no track"},
      {Row(library::ItemTypeAlbum, library::UpSyncItemOpMove, nullptr, "{not json"),
       "could not create move albums request"},
      {Row(library::ItemTypeArtist, library::UpSyncItemOpMove, &gone_in_cloud.id()), ""},
  };
  NewUpSync()->Sync(background_);
  auto rows = Queue();
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(rows[i].done());
    if (*cases[i].error == '\0')
      EXPECT_EQ(rows[i].last_error(), "");
    else
      EXPECT_NE(rows[i].last_error().find(cases[i].error), std::string::npos)
          << rows[i].last_error();
  }
  EXPECT_EQ(CallsOf("TracksCreate"), 1u);  // the row without id not in it
  EXPECT_TRUE(cloud_->All<api::Track>().empty());
}

// The track creates of a run (an import of fifty files) go in one call, in the order of their
// rows; the cloud's answer comes back to each row and each track, under the cloud's identifier.
TEST_F(UpSyncTest, TheTrackCreatesOfARunAreOneCallInRowOrder) {
  cloud_->AssignNewIds(true);
  std::vector<std::string> order;
  for (int n = 50; n >= 1; --n) {  // rows in another order than the identifiers
    api::Track track = Track(n, 9, 10);
    ASSERT_TRUE(driver_->Create(track));
    Row(library::ItemTypeTrack, library::UpSyncItemOpCreate, &track.id());
    order.push_back(track.name());
  }
  NewUpSync()->Sync(background_);
  ASSERT_EQ(CallsOf("TracksCreate"), 1u);
  for (const auto& call : cloud_->server().calls()) {
    if (call.method != "/api.v1.Service/TracksCreate") continue;
    api::TracksCreateReqRes sent;
    ASSERT_TRUE(sent.ParseFromString(call.request));
    std::vector<std::string> names;
    for (const api::Track& track : sent.items()) names.push_back(track.name());
    EXPECT_EQ(names, order);
  }
  for (const auto& row : Queue()) {
    EXPECT_TRUE(row.done()) << row.id();
    EXPECT_EQ(row.last_error(), "") << row.id();
  }
  const auto tracks = Rows<api::Track>();
  ASSERT_EQ(tracks.size(), 50u);
  std::set<std::string> local, cloud;
  for (const auto& track : tracks) local.insert(objectid::Hex(track.id()));
  for (const auto& track : cloud_->All<api::Track>()) cloud.insert(objectid::Hex(track.id()));
  EXPECT_EQ(local, cloud) << "every local track under the cloud's identifier";
  for (int n = 1; n <= 50; ++n) EXPECT_FALSE(local.contains(objectid::Hex(Id(n)))) << n;
}

TEST_F(UpSyncTest, ATrackUnderANewIdentifierKeepsItsOwnDownloadMark) {
  cloud_->AssignNewIds(true);
  struct Case {
    int n;
    const char* mark;
  };
  const Case cases[] = {{1, "true"}, {2, ""}};
  for (const Case& c : cases) {
    api::Track track = Track(c.n, 9, 10);
    track.set_localid(c.mark);
    ASSERT_TRUE(driver_->Create(track));
    Row(library::ItemTypeTrack, library::UpSyncItemOpCreate, &track.id());
  }
  NewUpSync()->Sync(background_);
  for (const auto& row : Queue()) EXPECT_EQ(row.last_error(), "") << row.id();
  const auto tracks = Rows<api::Track>();
  ASSERT_EQ(tracks.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const auto it = std::ranges::find(tracks, "track " + std::to_string(c.n), &api::Track::name);
    ASSERT_NE(it, tracks.end());
    EXPECT_FALSE(objectid::Equal(it->id(), Id(c.n))) << "not moved to the cloud's identifier";
    // The cloud answers with the old identifier in "localId"; the mark here is ours.
    EXPECT_EQ(it->localid(), c.mark);
  }
}

// A playlist item moved to the cloud's identifier keeps its own mark, in the library and in
// the push that tells of the move, though the cloud's answer names the old identifier there.
TEST_F(UpSyncTest, APlaylistItemUnderANewIdentifierKeepsItsOwnDownloadMark) {
  cloud_->AssignNewIds(true);
  api::Track track = Track(1, 9, 10);
  ASSERT_TRUE(driver_->Create(track));
  api::Playlist playlist;
  playlist.set_name("Road");
  std::vector<api::PlaylistItem> items(1);
  items[0].set_relatedtrackid(objectid::Hex(track.id()));
  ASSERT_TRUE(library_->UpSyncing().CreatePlaylistItems(playlist, items, 0));
  driver::Query query;
  query.where = {driver::Where("id", driver::FieldOpEq, items[0].id())};
  ASSERT_TRUE(
      driver_->Updates(api::PlaylistItem::default_instance(), &query, {{"localId", "true"}}));

  NewUpSync()->Sync(background_);
  for (const auto& row : Queue()) EXPECT_EQ(row.last_error(), "") << row.id();
  const auto stored = Rows<api::PlaylistItem>();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(objectid::Equal(stored[0].id(), items[0].id())) << "not moved";
  EXPECT_EQ(stored[0].localid(), "true");
  std::vector<nlohmann::json> moved;
  for (const auto& push : pusher_.Data("library.updateLibraryItem"))
    if (!push["OldId"].is_null() && push["Type"] == 5) moved.push_back(push);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0]["OldId"], objectid::Hex(items[0].id()));
  EXPECT_EQ(moved[0]["Document"].value("localId", ""), "true");
}

TEST_F(UpSyncTest, EveryTransientRefusalLeavesTheChangeQueued) {
  const grpc::StatusCode transient[] = {
      grpc::StatusCode::kUnavailable, grpc::StatusCode::kDeadlineExceeded,
      grpc::StatusCode::kCancelled, grpc::StatusCode::kUnauthenticated,
      grpc::StatusCode::kResourceExhausted};
  int n = 0;
  for (const grpc::StatusCode code : transient) {
    SCOPED_TRACE(static_cast<int>(code));
    api::Artist artist = Artist(++n, 10);
    ASSERT_TRUE(driver_->Create(artist));
    const UpSyncItem row = Row(library::ItemTypeArtist, library::UpSyncItemOpCreate, &artist.id());
    const int refreshes = tokens_.refreshes();
    cloud_->server().Inject("/api.v1.Service/ArtistCreate",
                            {.code = code, .message = "refused for now"});
    NewUpSync()->Sync(background_);
    UpSyncItem kept = Queue().back();
    ASSERT_EQ(kept.id(), row.id());
    EXPECT_FALSE(kept.done());
    EXPECT_NE(kept.last_error().find("refused for now"), std::string::npos) << kept.last_error();
    // Unauthenticated is tried once more after a refresh of the token, and no more.
    EXPECT_EQ(tokens_.refreshes() - refreshes, code == grpc::StatusCode::kUnauthenticated);

    cloud_->server().ClearFaults();
    NewUpSync()->Sync(background_);  // the next run sends it
    EXPECT_TRUE(Queue().back().done());
    EXPECT_EQ(Queue().back().last_error(), "");
  }
  EXPECT_EQ(cloud_->All<api::Artist>().size(), std::size(transient));
}

// Once the token is gone (the account signs out before the library does), a change is not sent
// with an empty token, which the server resets as a malformed header: it stays queued.
TEST_F(UpSyncTest, SignedOutAChangeIsNotSentAndStaysQueued) {
  api::Artist artist = Artist(1, 10);
  ASSERT_TRUE(driver_->Create(artist));
  const UpSyncItem row = Row(library::ItemTypeArtist, library::UpSyncItemOpCreate, &artist.id());
  const std::string token = tokens_.Get();
  tokens_.Set("");
  NewUpSync()->Sync(background_);
  UpSyncItem kept = Queue().back();
  ASSERT_EQ(kept.id(), row.id());
  EXPECT_FALSE(kept.done());
  EXPECT_NE(kept.last_error().find("nobody is signed in"), std::string::npos) << kept.last_error();
  EXPECT_EQ(CallsOf("ArtistCreate"), 0u);

  tokens_.Set(token);
  NewUpSync()->Sync(background_);
  EXPECT_TRUE(Queue().back().done());
  EXPECT_EQ(Queue().back().last_error(), "");
  EXPECT_EQ(cloud_->All<api::Artist>().size(), 1u);
}

TEST_F(UpSyncTest, AnUnreachableCloudEndsTheRunAndLosesNothing) {
  api::Playlist playlist;
  *playlist.mutable_id() = Id(5);
  playlist.set_name("road");
  ASSERT_TRUE(driver_->Create(playlist));
  Row(library::ItemTypePlaylist, library::UpSyncItemOpCreate, &playlist.id());
  Row(library::ItemTypePlaylist, library::UpSyncItemOpUpdate, &playlist.id());
  cloud_->server().Inject("", {.code = grpc::StatusCode::kDeadlineExceeded, .times = 1});
  NewUpSync()->Sync(background_);
  auto rows = Queue();
  EXPECT_FALSE(rows[0].done());
  EXPECT_NE(rows[0].last_error(), "");
  EXPECT_FALSE(rows[1].done());  // the run ended before it
  EXPECT_EQ(rows[1].last_error(), "");
  NewUpSync()->Sync(background_);
  rows = Queue();
  EXPECT_TRUE(rows[0].done() && rows[1].done());
  EXPECT_EQ(rows[0].last_error() + rows[1].last_error(), "");
  EXPECT_EQ(CallsOf("PlaylistCreate"), 2u);
  EXPECT_EQ(CallsOf("PlaylistUpdate"), 1u);
}

}  // namespace
}  // namespace pellar::dbsync

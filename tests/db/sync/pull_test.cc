#include <google/protobuf/util/time_util.h>

#include "db/library/killing_driver.h"
#include "lib/sqlite/database.h"
#include "storage/object_file_storage.h"
#include "sync_fixture.h"

namespace pellar::dbsync {
namespace {

int64_t CursorMs(const std::optional<syncdata::Timestamp>& t) {
  return t ? google::protobuf::util::TimeUtil::TimestampToMilliseconds(*t) : -1;
}

// The cursor file, keeping at each write what a kill right after it would leave behind: the
// library as committed at that moment (copied through a connection of its own) and the
// cursors just written.
class SnapshotStorage final : public interfaces::Storage {
 public:
  struct Snapshot {
    std::filesystem::path library;
    nlohmann::json cursors;
  };
  SnapshotStorage(const testing::TempDir& dir, std::vector<Snapshot>& snapshots)
      : dir_(dir), file_(dir / "sync-data"), snapshots_(snapshots) {}

  Status Close() override { return file_.Close(); }
  Result<nlohmann::json> Read() override { return file_.Read(); }
  Status Write(const nlohmann::json& object) override {
    if (Status written = file_.Write(object); !written) return written;
    const auto copy = dir_ / ("killed-" + std::to_string(snapshots_.size()));
    auto reader = sqlite::Database::Open(dir_ / "library");
    if (!reader) return Fail(reader.error());
    if (Status copied = reader->Exec("VACUUM INTO '" + copy.string() + "'"); !copied) return copied;
    snapshots_.push_back({copy, object});
    return {};
  }

 private:
  const testing::TempDir& dir_;
  storage::ObjectFileStorage file_;
  std::vector<Snapshot>& snapshots_;
};

class PullTest : public SyncTest {
 protected:
  // 2 artists, 3 albums and `tracks` tracks, changed at 1000, 1001, ... in that order. Without
  // `artists_and_albums` the tracks alone, changed at the same times.
  void Fill(int tracks, bool artists_and_albums = true) {
    if (artists_and_albums) {
      for (int i = 1; i <= 2; ++i) cloud_->Put(Artist(i, 999 + i));
      for (int i = 1; i <= 3; ++i) cloud_->Put(Album(100 + i, 1, 1001 + i));
    }
    uint64_t t = 1005;
    for (int i = 1; i <= tracks; ++i) cloud_->Put(Track(1000 + i, 101, t++));
  }
  std::vector<uint32_t> TrackFindSkips() {
    std::vector<uint32_t> skips;
    for (const auto& call : cloud_->server().calls()) {
      if (call.method != "/api.v1.Service/TrackFind") continue;
      api::FindRequest request;
      request.ParseFromString(call.request);
      skips.push_back(request.skip());
    }
    return skips;
  }
};

TEST_F(PullTest, AFirstPullTakesEveryLiveRecordInPagesAndMovesTheCursors) {
  Fill(2500);
  api::Track deleted = Track(9999, 101, 5000);
  deleted.mutable_isdeleted()->set_v(true);
  cloud_->Put(deleted);  // a first pull takes only live records

  auto down = NewDownSync();
  ASSERT_TRUE(down->Sync(background_));
  EXPECT_EQ(Count<api::Artist>(), 2u);
  EXPECT_EQ(Count<api::Album>(), 3u);
  EXPECT_EQ(Count<api::Track>(), 2500u);
  EXPECT_EQ(TrackFindSkips(), (std::vector<uint32_t>{0, 1000, 2000}));
  const syncdata::Data cursors = cursors_->GetData();
  EXPECT_EQ(CursorMs(cursors.artists), 1001);
  EXPECT_EQ(CursorMs(cursors.albums), 1004);
  EXPECT_EQ(CursorMs(cursors.tracks), 1000 + 5 + 2500 - 1);
  EXPECT_EQ(CursorMs(cursors.playlists), -1);
  EXPECT_EQ(Names(),
            "artistsSyncStarted artistsSyncResult albumsSyncStarted albumsSyncResult "
            "tracksSyncStarted tracksSyncLoaded tracksSyncLoaded tracksSyncLoaded "
            "tracksSyncResult playlistsSyncStarted playlistsSyncResult "
            "playlistsItemsSyncStarted playlistsItemsSyncResult syncDone");
  EXPECT_EQ(pusher_.Data("library.tracksSyncLoaded").back(), 2500);
  EXPECT_EQ(pusher_.Texts("library.tracksSyncResult")[0], R"({"Count":2500,"After":0})");

  // The next pull asks only for what changed since, from the first kind that changed.
  cloud_->Put(Track(2000, 101, 9000));
  down = NewDownSync();
  ASSERT_TRUE(down->Sync(background_));
  EXPECT_EQ(Count<api::Track>(), 2501u);
  EXPECT_EQ(CursorMs(cursors_->GetData().tracks), 9000);
  auto started = pusher_.Data("library.playlistsSyncStarted");
  EXPECT_EQ(started.back(), 0);  // a later kind is pulled even without changes
  EXPECT_EQ(pusher_.Data("library.artistsSyncStarted").size(), 1u);  // artists not again
  EXPECT_EQ(pusher_.Data("library.tracksSyncResult").back(),
            (nlohmann::json{{"Count", 2}, {"After", 1000 + 5 + 2500 - 1}}));
}

TEST_F(PullTest, NothingChangedPushesOnlySyncDone) {
  auto down = NewDownSync();
  ASSERT_TRUE(down->Sync(background_));
  EXPECT_EQ(Names(), "syncDone");
}

TEST_F(PullTest, AFailedCountFailsThePullWithoutPushes) {
  cloud_->server().Inject("/api.v1.Service/Updates",
                          {.code = grpc::StatusCode::kInternal, .message = "broken"});
  auto down = NewDownSync();
  auto pulled = down->Sync(background_);
  ASSERT_FALSE(pulled);
  EXPECT_NE(pulled.error().message().find("sync info request error"), std::string::npos);
  EXPECT_EQ(Names(), "");
}

TEST_F(PullTest, AFailedPageIsAskedAgainABoundedNumberOfTimes) {
  struct Case {
    int failures;
    size_t tracks;
    size_t calls;
  } cases[] = {
      {2, 1500, 4},  // the third attempt of the first page succeeds, then the second page
      {-1, 0, 3},    // never answered: three attempts, then the kind ends without tracks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    Fresh();
    Fill(1500);
    cloud_->server().Inject("/api.v1.Service/TrackFind",
                            {.code = grpc::StatusCode::kUnavailable, .times = c.failures});
    auto down = NewDownSync();
    ASSERT_TRUE(down->Sync(background_));
    EXPECT_EQ(Count<api::Track>(), c.tracks);
    EXPECT_EQ(TrackFindSkips().size(), c.calls);
    EXPECT_EQ(CursorMs(cursors_->GetData().tracks), c.tracks ? 1000 + 5 + 1500 - 1 : -1);
    EXPECT_EQ(pusher_.Data("library.syncDone").size(), 1u);
  }
}

TEST_F(PullTest, APageThatCannotBeStoredHoldsTheCursorForTheRestOfThePull) {
  Fill(2500);
  // The second page holds track 2500 (changed at 2504); the database refuses it.
  ASSERT_TRUE(
      driver_->Raw("CREATE TRIGGER refuse BEFORE INSERT ON tracks WHEN NEW.name = 'track 2500' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                   *std::make_unique<std::vector<api::Track>>()));
  auto down = NewDownSync();
  ASSERT_TRUE(down->Sync(background_));
  EXPECT_EQ(Count<api::Track>(), 1500u);  // the first and the third page
  EXPECT_EQ(CursorMs(cursors_->GetData().tracks), 1000 + 5 + 1000 - 1);
}

// A driver whose `n`-th outermost transaction fails as a refused commit does: nothing of it
// is kept.
class FailingCommit final : public library::KillingDriver {
 public:
  FailingCommit(driver::Driver& real, int n)
      : KillingDriver(real, {.commits_end = false}, &writes_, &commits_), n_(n) {}
  Status Transaction(const TransactionFunc& fn) override {
    const bool fail = ++transactions_ == n_;
    return KillingDriver::Transaction([&](driver::Driver& tx) -> Status {
      if (Status done = fn(tx); !done) return done;
      if (fail) return Fail("the commit failed");
      return {};
    });
  }

 private:
  int writes_ = 0, commits_ = 0, transactions_ = 0;
  const int n_;
};

TEST_F(PullTest, APageWhoseCommitFailsIsFetchedByTheNextPull) {
  Fill(2500, false);
  FailingCommit failing(*driver_, 2);  // the second page's
  library::Library library(failing);
  DownSyncClient down(TokenConnection(), *cursors_, library, pusher_,
                      {.page_retry = 10ms, .page_attempts = 3, .pages_per_transaction = 1});
  ASSERT_TRUE(down.Sync(background_));
  EXPECT_EQ(Count<api::Track>(), 1500u);
  EXPECT_EQ(CursorMs(cursors_->GetData().tracks), 1005 + 1000 - 1);

  ASSERT_TRUE(NewDownSync()->Sync(background_));
  EXPECT_EQ(Count<api::Track>(), 2500u);
  EXPECT_EQ(CursorMs(cursors_->GetData().tracks), 1005 + 2500 - 1);
}

TEST_F(PullTest, TheNextPageIsAskedForWhileAPageIsStored) {
  // Tracks alone: the artists and albums would be stored before them, each store waiting out
  // the lock's busy time-out first.
  Fill(1500, false);
  // Another connection holds the write lock, so storing the first page waits for it.
  auto blocker = sqlite::Database::Open(dir_ / "library");
  ASSERT_TRUE(blocker);
  ASSERT_TRUE(blocker->Exec("BEGIN IMMEDIATE"));
  auto down = NewDownSync();
  Status pulled;
  std::thread pull([&] { pulled = down->Sync(background_); });
  // Asked for only once the first page was stored, the second page would come after the
  // store had given up on the lock.
  const bool asked = Eventually([&] { return TrackFindSkips().size() == 2; }, kSyncWait);
  EXPECT_EQ(Count<api::Track>(), 0u);
  ASSERT_TRUE(blocker->Exec("COMMIT"));
  pull.join();
  ASSERT_TRUE(asked);
  ASSERT_TRUE(pulled);
  EXPECT_EQ(Count<api::Track>(), 1500u);
  EXPECT_EQ(CursorMs(cursors_->GetData().tracks), 1000 + 5 + 1500 - 1);
}

TEST_F(PullTest, AKillAfterAnyCursorWriteLosesNoRecordAndSkipsNone) {
  constexpr int kTracks = 1050;  // 11 pages of 100, three at most stored together
  Fill(kTracks);
  std::vector<SnapshotStorage::Snapshot> snapshots;
  auto [cursors, opened] =
      syncdata::Store::Open(std::make_unique<SnapshotStorage>(dir_, snapshots));
  ASSERT_TRUE(opened);
  snapshots.clear();  // the empty file written as it opened
  DownSyncClient down(TokenConnection(), *cursors, *library_, pusher_,
                      {.page_size = 100, .pages_per_transaction = 3});
  ASSERT_TRUE(down.Sync(background_));
  ASSERT_EQ(Count<api::Track>(), static_cast<size_t>(kTracks));
  size_t track_cursors = 0;
  for (const auto& snapshot : snapshots) track_cursors += snapshot.cursors.contains("tracks");
  EXPECT_GE(track_cursors, 4u);  // at least one a transaction

  const uint64_t first_track = 1005, last_track = first_track + kTracks - 1;
  for (size_t n = 0; n < snapshots.size(); ++n) {
    SCOPED_TRACE("killed after cursor write " + std::to_string(n + 1) + ": " +
                 snapshots[n].cursors.dump());
    auto killed = driver::sqldriver::SqlDriver::Open({snapshots[n].library});
    ASSERT_TRUE(killed);
    // Every track up to the cursor is on disk.
    std::vector<api::Track> kept;
    ASSERT_TRUE((*killed)->Find(kept, nullptr));
    if (snapshots[n].cursors.contains("tracks")) {
      const uint64_t cursor = snapshots[n].cursors["tracks"]["seconds"].get<uint64_t>() * 1000 +
                              snapshots[n].cursors["tracks"]["nanos"].get<uint64_t>() / 1'000'000;
      EXPECT_EQ(std::ranges::count_if(
                    kept, [&](const api::Track& t) { return t.lastmodified() <= cursor; }),
                static_cast<long>(cursor - first_track + 1));
    }
    // The next start pulls from the cursors it finds and ends with every track once.
    const auto resumed_file = dir_ / ("resumed-" + std::to_string(n));
    auto resumed_storage = std::make_unique<storage::ObjectFileStorage>(resumed_file);
    ASSERT_TRUE(resumed_storage->Write(snapshots[n].cursors));
    auto [resumed, reopened] = syncdata::Store::Open(std::move(resumed_storage));
    ASSERT_TRUE(reopened);
    library::Library library(**killed);
    DownSyncClient again(TokenConnection(), *resumed, library, pusher_, {.page_size = 100});
    ASSERT_TRUE(again.Sync(background_));
    kept.clear();
    ASSERT_TRUE((*killed)->Find(kept, nullptr));
    EXPECT_EQ(kept.size(), static_cast<size_t>(kTracks));
    EXPECT_EQ(CursorMs(resumed->GetData().tracks), static_cast<int64_t>(last_track));
    (void)(*killed)->Close();
  }
}

TEST_F(PullTest, AStoppedPullWritesNothingMore) {
  Fill(10);
  cloud_->server().Inject("/api.v1.Service/TrackFind",
                          {.kind = fakes::Fault::Kind::kDelay, .delay = 30s});
  auto down = NewDownSync();
  Context run = Context::WithCancel(background_);
  std::thread canceller([&] {
    Eventually([&] { return !pusher_.Data("library.tracksSyncStarted").empty(); }, kSyncWait);
    run.Cancel();
  });
  EXPECT_FALSE(down->Sync(run));
  canceller.join();
  EXPECT_EQ(Count<api::Track>(), 0u);
  EXPECT_EQ(CursorMs(cursors_->GetData().tracks), -1);
  EXPECT_EQ(pusher_.Data("library.syncDone").size(), 0u);
}

}  // namespace
}  // namespace pellar::dbsync

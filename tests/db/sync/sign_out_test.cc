// A sign-out with changes still queued for the cloud, against a cloud library that answers
// slowly or not at all: the database over the real sync, signed in and out on the bus.

#include <set>

#include "db/database.h"
#include "lib/bus/bus.h"
#include "sync_fixture.h"

namespace pellar::dbsync {
namespace {

class SignOutTest : public SyncTest {
 protected:
  void TearDown() override {
    database_.reset();
    SyncTest::TearDown();
  }

  void Open(std::chrono::milliseconds sign_out_wait) {
    db::Services services;
    services.new_sync_manager =
        [this](const std::filesystem::path& folder, interfaces::TokenClient* tokens,
               interfaces::OfflineMarker* marks, std::function<void(const Error&)>) {
          ManagerOptions options = Options();
          options.pull.marks = marks;
          auto [manager, connected] = Manager::New(folder, tokens, std::move(options));
          return std::make_pair(std::unique_ptr<interfaces::SyncManager>(std::move(manager)),
                                connected);
        };
    services.sync_data = cursors_.get();
    services.pusher = &pusher_;
    services.user = [this] {
      thread::MutexLock lock(user_mutex_);
      return user_;
    };
    services.sign_out_wait = sign_out_wait;
    database_ = std::make_unique<db::Database>(*library_, dir_.path(), &tokens_, services);
  }

  // Signs `user` in and waits for the pull that follows.
  void SignIn(const std::string& user) {
    {
      thread::MutexLock lock(user_mutex_);
      user_ = user;
    }
    tokens_.Set("token-of-" + user);
    const size_t pulls = pusher_.Data("library.syncDone").size();
    bus::Publish(bus::BusLoggedIn);
    ASSERT_TRUE(
        Eventually([&] { return pusher_.Data("library.syncDone").size() > pulls; }, kSyncWait));
  }
  // The account forgets the token at once; the library follows the request.
  void SignOut() {
    tokens_.Set("");
    bus::Publish(bus::BusLogoutRequested);
  }

  // Six tracks made here, each a create queued for the cloud.
  std::set<std::string> MakeTracks() {
    std::vector<api::Track> tracks;
    std::set<std::string> names;
    for (int n = 1; n <= 6; ++n) {
      api::Track track = Track(n, 9, 0);
      tracks.push_back(track);
      names.insert(track.name());
    }
    EXPECT_TRUE(library_->UpSyncing().UpsertTracks(tracks));
    return names;
  }
  std::set<std::string> LocalNames() {
    std::set<std::string> names;
    for (const api::Track& track : Rows<api::Track>()) names.insert(track.name());
    return names;
  }
  std::set<std::string> CloudNames() {
    std::set<std::string> names;
    for (const api::Track& track : cloud_->All<api::Track>()) names.insert(track.name());
    return names;
  }

  thread::Mutex user_mutex_;
  std::string user_ GUARDED_BY(user_mutex_);
  std::unique_ptr<db::Database> database_;
};

// Each create takes the cloud a second: the sign-out waits while they go, in the name of the
// user signing out, and the next sign-in's pull brings every track back.
TEST_F(SignOutTest, WaitsForTheQueuedChangesToReachASlowCloud) {
  Open(60s);
  SignIn("ann");
  cloud_->server().Inject("/api.v1.Service/TracksCreate",
                          {.kind = fakes::Fault::Kind::kDelay, .delay = 1s});
  const std::set<std::string> names = MakeTracks();
  SignOut();
  ASSERT_TRUE(Eventually([&] { return !pusher_.Data("library.signOutDone").empty(); }, 60s));
  ASSERT_FALSE(pusher_.Data("library.signOutWaiting").empty());
  EXPECT_GE(pusher_.Data("library.signOutWaiting")[0]["Pending"], 1);
  EXPECT_EQ(pusher_.Data("library.signOutDone")[0]["Kept"], 0);
  EXPECT_EQ(CloudNames(), names);
  for (const auto& call : cloud_->server().calls()) {
    if (call.method == "/api.v1.Service/TracksCreate") {
      EXPECT_EQ(call.headers.at("authorization"), "bearer token-of-ann");
    }
  }

  SignIn("ann");
  EXPECT_EQ(LocalNames(), names);
}

// A cloud that takes nothing within the sign-out's wait: the changes are kept, not given to
// another user's sign-in, and sent at the same user's next one, whose pull and queue together
// bring every track back.
TEST_F(SignOutTest, ChangesNotSentAreKeptForTheSameUsersNextSignIn) {
  Open(500ms);
  SignIn("ann");
  cloud_->server().Inject("/api.v1.Service/TracksCreate",
                          {.kind = fakes::Fault::Kind::kDelay, .delay = 60s});
  const std::set<std::string> names = MakeTracks();
  SignOut();
  ASSERT_TRUE(Eventually([&] { return !pusher_.Data("library.signOutDone").empty(); }, kSyncWait));
  EXPECT_EQ(pusher_.Data("library.signOutDone")[0]["Kept"], 6);
  EXPECT_TRUE(Rows<api::Track>().empty());
  EXPECT_TRUE(Queue().empty());
  cloud_->server().ClearFaults();

  SignIn("bo");
  EXPECT_TRUE(Queue().empty()) << "another user's changes";
  SignOut();

  SignIn("ann");
  EXPECT_EQ(LocalNames(), names);
  EXPECT_TRUE(Eventually([&] { return CloudNames() == names; }, kSyncWait));
  EXPECT_TRUE(Eventually(
      [&] {
        for (const auto& row : Queue())
          if (!row.done()) return false;
        return true;
      },
      kSyncWait));
  for (const auto& row : Queue()) EXPECT_EQ(row.last_error(), "");
}

}  // namespace
}  // namespace pellar::dbsync

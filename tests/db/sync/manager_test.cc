#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "db/database.h"
#include "db/sync/certs.h"
#include "lib/bus/bus.h"
#include "sync_fixture.h"

namespace pellar::dbsync {
namespace {

class ManagerTest : public SyncTest {
 protected:
  bool PullDone() { return !pusher_.Data("library.syncDone").empty(); }
};

TEST_F(ManagerTest, UnauthenticatedOnceRefreshesTheTokenOnce) {
  cloud_->server().FailOnceUnauthenticated("/api.v1.Service/Updates");
  cloud_->server().FailOnceUnauthenticated("/library.v1.Service/ChangeEvents");
  NewManager().Start();
  ASSERT_TRUE(Eventually([&] { return PullDone(); }, kSyncWait));
  ASSERT_TRUE(cloud_->WaitForChangeStreams(1));
  EXPECT_EQ(tokens_.refreshes(), 2);  // once for the call, once for the stream
  const auto calls = cloud_->server().calls();
  // The pull and the stream run side by side, and which of them is refused and renews the token
  // first is the scheduler's choice: the run's first call carries the token it started with,
  // and the pull's second call a token renewed after its own refusal.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].headers.at("authorization"), "bearer token-1") << calls[0].method;
  std::vector<std::string> tokens;
  for (const auto& call : calls)
    if (call.method == "/api.v1.Service/Updates")
      tokens.push_back(call.headers.at("authorization"));
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_NE(tokens[1], tokens[0]);
  EXPECT_NE(tokens[1], "bearer token-1");
  EXPECT_EQ(CallsOf("/library.v1.Service/ChangeEvents"), 2u);
}

// The sync takes its token as the requests in the user's name do: one about to expire is
// renewed before the first call, not after the service refuses it.
TEST_F(ManagerTest, ATokenAboutToExpireIsRenewedBeforeTheCalls) {
  tokens_.Expire();
  NewManager().Start();
  ASSERT_TRUE(Eventually([&] { return PullDone(); }, kSyncWait));
  EXPECT_EQ(tokens_.refreshes(), 1);
  ASSERT_FALSE(cloud_->server().calls().empty());
  for (const auto& call : cloud_->server().calls())
    EXPECT_EQ(call.headers.at("authorization"), "bearer token-2") << call.method;
}

TEST_F(ManagerTest, StartIsIdempotentAndWantsASignedInUser) {
  Manager& manager = NewManager();
  tokens_.Set("");
  manager.Start();
  EXPECT_EQ(cloud_->server().calls().size(), 0u);
  tokens_.Set("token-1");
  manager.Start();
  manager.Start();  // one listener, one pull
  ASSERT_TRUE(Eventually([&] { return PullDone(); }, kSyncWait));
  ASSERT_TRUE(cloud_->WaitForChangeStreams(1));
  EXPECT_EQ(CallsOf("Updates"), 1u);
  EXPECT_EQ(CallsOf("/library.v1.Service/ChangeEvents"), 1u);
  // After a stop a new run starts normally.
  manager.Stop();
  ASSERT_TRUE(manager.WaitStopped(pellar::testing::kPatience));
  manager.Start();
  ASSERT_TRUE(Eventually([&] { return CallsOf("Updates") == 2; }, kSyncWait));
}

TEST_F(ManagerTest, NetworkReportsStopAndStartTheRun) {
  Manager& manager = NewManager();
  bus::Publish(bus::BusNetworkStatus, std::string("up"));  // not a boolean: nothing happens
  bus::Publish(bus::BusNetworkStatus, true);
  ASSERT_TRUE(Eventually([&] { return PullDone(); }, kSyncWait));
  ASSERT_TRUE(cloud_->WaitForChangeStreams(1));
  bus::Publish(bus::BusNetworkStatus, false);
  ASSERT_TRUE(Eventually([&] { return manager.WaitStopped(0ms); }, kSyncWait));
  EXPECT_EQ(CallsOf("Updates"), 1u);
}

// A site on 127.0.0.1 whose connections the system takes but nobody ever answers.
class SilentSite {
 public:
  SilentSite() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    target_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  ~SilentSite() { ::close(fd_); }
  const std::string& target() const { return target_; }

 private:
  int fd_;
  std::string target_;
};

TEST_F(ManagerTest, ConnectingInTheBackgroundKeepsAStartAndTellsAFailure) {
  cloud_->Put(Artist(1, 100));
  thread::Mutex mutex;
  std::vector<std::string> failures;
  auto told = [&](const Error& error) {
    thread::MutexLock lock(mutex);
    failures.push_back(error.message());
  };
  auto failed = [&] {
    thread::MutexLock lock(mutex);
    return failures;
  };

  // The site never answers: New returns while the fetch waits, and a Start waits with it.
  SilentSite silent;
  ManagerOptions options = Options();
  options.certs_target = silent.target();
  options.connect_timeout = 1s;
  options.connect_failed = told;
  auto [waiting, connected] = Manager::New(dir_.path(), &tokens_, options);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(waiting->Connecting());
  waiting->Start();
  EXPECT_TRUE(failed().empty());
  ASSERT_TRUE(Eventually([&] { return !failed().empty(); }, kSyncWait));
  EXPECT_NE(failed()[0].find("could not fetch certs"), std::string::npos) << failed()[0];
  EXPECT_FALSE(waiting->Connected());
  EXPECT_FALSE(waiting->Connecting());
  waiting.reset();
  EXPECT_EQ(cloud_->server().calls().size(), 0u);

  // A Start that comes while the connection is made (or just after) begins the run.
  options.certs_target = cloud_->server().target();
  options.connect_timeout = kSyncWait;
  auto [started, ok] = Manager::New(dir_.path(), &tokens_, options);
  ASSERT_TRUE(ok);
  started->Start();
  ASSERT_TRUE(Eventually([&] { return PullDone(); }, kSyncWait));
  EXPECT_EQ(Count<api::Artist>(), 1u);
  EXPECT_TRUE(started->Connected());
  EXPECT_EQ(failed().size(), 1u);
}

TEST_F(ManagerTest, TheRootsAreTheVerifiedChainOfTheSite) {
  const auto& ca = fakes::SharedTestCertificates();
  auto pem = FetchCerts(cloud_->server().target(), ca.ca_pem, kSyncWait);
  ASSERT_TRUE(pem) << pem.error().message();
  size_t blocks = 0;
  for (size_t at = 0; (at = pem->find("BEGIN CERTIFICATE", at)) != std::string::npos; ++at)
    ++blocks;
  EXPECT_EQ(blocks, 2u);  // the site's certificate and the authority, each once

  auto other = fakes::MakeTestCertificates();
  ASSERT_TRUE(other);
  EXPECT_FALSE(FetchCerts(cloud_->server().target(), other->ca_pem, kSyncWait));  // not verified

  // Offline at start: no connection, and a start does nothing.
  ManagerOptions options = Options();
  options.extra_roots_pem = other->ca_pem;
  auto [manager, connected] = Manager::New(dir_.path(), &tokens_, options);
  ASSERT_FALSE(connected);
  EXPECT_NE(connected.error().message().find("could not fetch certs"), std::string::npos);
  EXPECT_FALSE(manager->Connected());
  manager->Start();
  EXPECT_EQ(cloud_->server().calls().size(), 0u);
}

TEST_F(ManagerTest, SignOutMidPullLeavesNoRecordsAndNoLaterWrites) {
  for (int i = 1; i <= 5; ++i) cloud_->Put(Artist(i, 100 + i));
  for (int i = 1; i <= 50; ++i) cloud_->Put(Track(100 + i, 9, 200 + i));
  cloud_->server().Inject("/api.v1.Service/TrackFind",
                          {.kind = fakes::Fault::Kind::kDelay, .delay = 60s});
  db::Services services;
  services.new_sync_manager = [this](const std::filesystem::path&, interfaces::TokenClient*,
                                     interfaces::OfflineMarker*,
                                     std::function<void(const Error&)>) {
    auto [manager, connected] = Manager::New(dir_.path(), &tokens_, Options());
    return std::make_pair(std::unique_ptr<interfaces::SyncManager>(std::move(manager)), connected);
  };
  services.sync_data = cursors_.get();
  services.pusher = &pusher_;
  services.close_wait = 10s;
  auto database = std::make_unique<db::Database>(*library_, dir_.path(), &tokens_, services);

  bus::Publish(bus::BusLoggedIn);
  ASSERT_TRUE(Eventually([&] { return CallsOf("TrackFind") == 1; }, kSyncWait));  // mid-pull
  EXPECT_EQ(Count<api::Artist>(), 5u);
  bus::Publish(bus::BusLogoutRequested);
  // The tables are dropped and made again: a count fails in between.
  ASSERT_TRUE(Eventually(
      [&] {
        auto artists = driver_->Count(api::Artist::default_instance(), nullptr);
        auto last_made = driver_->Count(library::UploadItem::default_instance(), nullptr);
        return !cursors_->GetData().artists && artists && *artists == 0 && last_made;
      },
      kSyncWait));
  // The held page was cancelled with the run: nothing comes after the sign-out.
  cloud_->server().ClearFaults();
  cloud_->Put(Track(999, 9, 999));
  ASSERT_TRUE(database->Close());  // waits for the sync, then closes the file
  database.reset();
  auto reopened = driver::sqldriver::SqlDriver::Open({dir_ / "library"});
  ASSERT_TRUE(reopened);
  driver_ = std::move(*reopened);
  EXPECT_EQ(Count<api::Track>(), 0u);
  EXPECT_EQ(Count<api::Artist>(), 0u);
  EXPECT_FALSE(cursors_->GetData().tracks);
}

}  // namespace
}  // namespace pellar::dbsync

#pragma once
// The library sync against the cloud stand-in over loopback TLS with "s2": a library in a
// fresh SQLite file, a cursor store beside it, a token source that counts its refreshes and
// a pusher that keeps what it was told.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "compressor/s2.h"
#include "db/driver/sqldriver/sql_driver.h"
#include "db/library/library.h"
#include "db/sync/access_token.h"
#include "db/sync/data/store.h"
#include "db/sync/manager.h"
#include "fakes/cloud_service.h"
#include "fakes/test_certificates.h"
#include "grpc/channel.h"
#include "lib/thread/mutex.h"
#include "ptypes/objectid/objectid.h"
#include "storage/object_file_storage.h"
#include "testing/eventually.h"
#include "testing/library_file.h"
#include "testing/recording_pusher.h"
#include "testing/temp_dir.h"

namespace pellar::dbsync {

namespace api = ::api::v1;
using namespace std::chrono_literals;

class CountingTokens final : public interfaces::TokenClient {
 public:
  std::string Get() override {
    thread::MutexLock lock(mutex_);
    return token_;
  }
  Status Refresh(const std::string&) override {
    thread::MutexLock lock(mutex_);
    ++refreshes_;
    token_ = "token-" + std::to_string(refreshes_ + 1);
    return {};
  }
  // The token, renewed first (and counted as a refresh) while it is marked as about to expire.
  Result<std::string> Fresh() override {
    thread::MutexLock lock(mutex_);
    if (expiring_) {
      expiring_ = false;
      ++refreshes_;
      token_ = "token-" + std::to_string(refreshes_ + 1);
    }
    return token_;
  }
  // Marks the token as about to expire: the next Fresh renews it.
  void Expire() {
    thread::MutexLock lock(mutex_);
    expiring_ = true;
  }
  void Set(std::string token) {
    thread::MutexLock lock(mutex_);
    token_ = std::move(token);
  }
  int refreshes() {
    thread::MutexLock lock(mutex_);
    return refreshes_;
  }

 private:
  thread::Mutex mutex_;
  std::string token_ GUARDED_BY(mutex_) = "token-1";
  int refreshes_ GUARDED_BY(mutex_) = 0;
  bool expiring_ GUARDED_BY(mutex_) = false;
};

// The sync's waits are bounded generously: its retries and the stand-in's pace take a while.
inline constexpr std::chrono::milliseconds kSyncWait = pellar::testing::kPatience;
using pellar::testing::Eventually;

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cloud = fakes::FakeCloud::Start();
    ASSERT_TRUE(cloud) << cloud.error().message();
    cloud_ = std::move(*cloud);
    driver_ = testing::NewLibraryFile(dir_ / "library");
    ASSERT_TRUE(driver_);
    library_.emplace(*driver_);
    auto [store, status] =
        syncdata::Store::Open(std::make_unique<storage::ObjectFileStorage>(dir_ / "sync-data"));
    ASSERT_TRUE(status) << status.error().message();
    cursors_ = std::move(store);
  }
  void TearDown() override {
    manager_.reset();
    cloud_.reset();
    if (driver_) (void)driver_->Close();
    driver_.reset();
  }

  // The names pushed, joined by blanks, without the "library." prefix.
  std::string Names() {
    std::string out;
    for (const auto& p : pusher_.pushes()) out += (out.empty() ? "" : " ") + p.cmd.substr(8);
    return out;
  }

  // Everything again from nothing, for one case of a table.
  void Fresh() {
    TearDown();
    std::filesystem::remove(dir_ / "library");
    std::filesystem::remove(dir_ / "sync-data");
    pusher_.Clear();
    SetUp();
  }

  ManagerOptions Options() {
    return {.address = cloud_->server().target(),
            .certs_target = cloud_->server().target(),
            .extra_roots_pem = fakes::SharedTestCertificates().ca_pem,
            .connect_timeout = pellar::testing::kPatience,
            .repull_interval = 1h,
            .listen_retry = 20ms,
            .up_sync_gather = 10ms,
            .pull = {.page_size = 1000, .page_retry = 10ms, .page_attempts = 3},
            .pusher = &pusher_,
            .library = &*library_,
            .cursors = cursors_.get()};
  }
  Manager& NewManager(ManagerOptions options) {
    auto [manager, connected] = Manager::New(dir_.path(), &tokens_, std::move(options));
    EXPECT_TRUE(connected) << connected.error().message();
    manager_ = std::move(manager);
    return *manager_;
  }
  Manager& NewManager() { return NewManager(Options()); }

  // A down-sync client of its own over a token connection to the stand-in.
  std::unique_ptr<DownSyncClient> NewDownSync(PullOptions options = {.page_retry = 10ms,
                                                                     .page_attempts = 3}) {
    return std::make_unique<DownSyncClient>(TokenConnection(), *cursors_, *library_, pusher_,
                                            options);
  }
  std::shared_ptr<grpc::Connection> TokenConnection() {
    compressor::RegisterS2();
    auto channel = grpc::Channel::Create(
        {.target = cloud_->server().target(), .roots_pem = cloud_->server().roots_pem()});
    EXPECT_TRUE(channel);
    return std::make_shared<AccessTokenConnection>(*channel, tokens_);
  }
  std::unique_ptr<UpSyncClient> NewUpSync() {
    return std::make_unique<UpSyncClient>(TokenConnection(), *library_, pusher_, 0ms);
  }
  std::vector<library::UpSyncItem> Queue() {
    std::vector<library::UpSyncItem> rows;
    driver::Query query;
    query.order = {"id"};
    EXPECT_TRUE(driver_->Find(rows, &query));
    return rows;
  }
  // The calls the stand-in received for `method` ("ArtistCreate", or a full path).
  size_t CallsOf(const std::string& method) {
    const std::string path = method[0] == '/' ? method : "/api.v1.Service/" + method;
    size_t n = 0;
    for (const auto& call : cloud_->server().calls()) n += call.method == path;
    return n;
  }
  Context background_ = Context::Background();

  template <class R>
  std::vector<R> Rows() {
    return testing::All<R>(*driver_, "lastModified");
  }
  template <class R>
  size_t Count() {
    return Rows<R>().size();
  }

  static objectid::ObjectId Id(int n) {
    objectid::ObjectId id;
    id.set_id(std::string(8, '\x0a') + static_cast<char>(n >> 24) + static_cast<char>(n >> 16) +
              static_cast<char>(n >> 8) + static_cast<char>(n));
    return id;
  }
  static api::Artist Artist(int n, uint64_t modified) {
    api::Artist a;
    *a.mutable_id() = Id(n);
    a.set_name("artist " + std::to_string(n));
    a.set_normalizedname(a.name());
    a.set_lastmodified(modified);
    return a;
  }
  static api::Album Album(int n, int artist, uint64_t modified) {
    api::Album a;
    *a.mutable_id() = Id(n);
    *a.mutable_artistid() = Id(artist);
    a.set_name("album " + std::to_string(n));
    a.set_normalizedname(a.name());
    a.set_lastmodified(modified);
    return a;
  }
  static api::Track Track(int n, int album, uint64_t modified) {
    api::Track t;
    *t.mutable_id() = Id(n);
    *t.mutable_albumid() = Id(album);
    t.set_name("track " + std::to_string(n));
    t.set_normalizedname(t.name());
    t.set_lastmodified(modified);
    return t;
  }

  testing::TempDir dir_;
  std::unique_ptr<fakes::FakeCloud> cloud_;
  std::unique_ptr<driver::sqldriver::SqlDriver> driver_;
  std::optional<library::Library> library_;
  std::unique_ptr<syncdata::Store> cursors_;
  CountingTokens tokens_;
  pellar::testing::RecordingPusher pusher_;
  std::unique_ptr<Manager> manager_;
};

}  // namespace pellar::dbsync

#include "db/database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/driver/sqldriver/sql_driver.h"
#include "lib/bus/bus.h"
#include "lib/thread/mutex.h"
#include "ptypes/objectid/objectid.h"
#include "services/api/v1/records.h"
#include "testing/eventually.h"
#include "testing/library_file.h"
#include "testing/recording_pusher.h"
#include "testing/temp_dir.h"

namespace pellar::db {
namespace {

using namespace std::chrono_literals;

// Every call, in order, as one text: "start stop clear".
struct Calls {
  thread::Mutex mutex;
  std::string text GUARDED_BY(mutex);
  void Add(const std::string& call) {
    thread::MutexLock lock(mutex);
    text += text.empty() ? call : " " + call;
  }
  std::string Get() {
    thread::MutexLock lock(mutex);
    return text;
  }
};

class FakeSync : public interfaces::SyncManager {
 public:
  // `stops`: whether the sync leaves the library when asked to.
  FakeSync(Calls& calls, bool stops) : calls_(calls), stops_(stops) {}
  void Start() override { calls_.Add("start"); }
  void Stop() override { calls_.Add("stop"); }
  bool WaitStopped(std::chrono::milliseconds timeout) override {
    calls_.Add("wait(" + std::to_string(timeout.count()) + ")");
    return stops_;
  }
  void SendQueued(std::chrono::milliseconds timeout) override {
    calls_.Add("send(" + std::to_string(timeout.count()) + ")");
  }

 private:
  Calls& calls_;
  bool stops_;
};

class FakeSyncData : public interfaces::SyncDataStore {
 public:
  explicit FakeSyncData(Calls& calls) : calls_(calls) {}
  Status Clear() override {
    calls_.Add("clear");
    return {};
  }

 private:
  Calls& calls_;
};

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = pellar::testing::NewLibraryFile(dir_ / "library");
    ASSERT_TRUE(driver_);
  }
  void TearDown() override {
    database_.reset();
    driver_.reset();
  }

  void Open(Status sync_built = {}, bool sync_stops = true) {
    Services services;
    services.new_sync_manager = [this, sync_built, sync_stops](
                                    const std::filesystem::path& folder, interfaces::TokenClient*,
                                    interfaces::OfflineMarker*,
                                    std::function<void(const Error&)> failed) {
      EXPECT_EQ(folder, dir_.path());
      sync_failed_ = std::move(failed);
      return std::make_pair(
          std::unique_ptr<interfaces::SyncManager>(new FakeSync(calls_, sync_stops)), sync_built);
    };
    services.close_wait = 250ms;
    services.sync_data = &sync_data_;
    services.pusher = &pusher_;
    services.offline_cache = [this] {
      calls_.Add("cache");
      return nullptr;
    };
    database_ =
        std::make_unique<Database>(library::Library(*driver_), dir_, nullptr, std::move(services));
  }

  // Waits until the calls read `expected` (the receiver handles events on its own thread).
  void Expect(const std::string& expected) {
    pellar::testing::Eventually([&] { return calls_.Get() == expected; },
                                pellar::testing::kPatience, 10ms);
    EXPECT_EQ(calls_.Get(), expected);
  }

  pellar::testing::TempDir dir_;
  std::unique_ptr<driver::sqldriver::SqlDriver> driver_;
  Calls calls_;
  FakeSyncData sync_data_{calls_};
  // Each push joins the calls, with its data when that is a text: "info.error(<text>)".
  pellar::testing::RecordingPusher pusher_{
      [this](const pellar::testing::RecordingPusher::Pushed& p) {
        calls_.Add(p.cmd + (p.data.is_string() ? "(" + p.data.get<std::string>() + ")" : ""));
      }};
  std::function<void(const Error&)> sync_failed_;  // what the sync is given to tell a failure
  std::unique_ptr<Database> database_;
};

TEST_F(DatabaseTest, SignOutEmptiesTheLibrary) {
  Open();
  api::Artist artist;
  *artist.mutable_id() = objectid::FromOid(objectid::NewOid());
  ASSERT_TRUE(driver_->Create(artist));
  library::UploadItem upload;
  ASSERT_TRUE(driver_->Create(upload));
  bus::Publish(bus::BusLogoutRequested);
  Expect("stop wait(250) clear");
  // The drop and the re-creation run on the receiver thread: wait for both tables to be back.
  auto empty = [&](const driver::Record& table) {
    auto count = driver_->Count(table, nullptr);
    return count && *count == 0;
  };
  pellar::testing::Eventually(
      [&] {
        return empty(api::Artist::default_instance()) &&
               empty(library::UploadItem::default_instance());
      },
      pellar::testing::kPatience, 10ms);
  EXPECT_TRUE(empty(api::Artist::default_instance()));
  EXPECT_TRUE(empty(library::UploadItem::default_instance()));
}

TEST_F(DatabaseTest, SignInStartsTheSyncThenMarks) {
  Open();
  bus::Publish(bus::BusLoggedIn);
  Expect("start cache");
  bus::Publish(bus::BusPersistentCacheMoved);
  Expect("start cache cache");  // a moved cache re-marks without a sync
}

TEST_F(DatabaseTest, FailedSyncBuildIsReportedAndSignInStillMarks) {
  Open(Fail("could not connect to the API server"));
  Expect("info.error(could not connect to the API server)");
  bus::Publish(bus::BusLoggedIn);
  Expect("info.error(could not connect to the API server) start cache");
}

TEST_F(DatabaseTest, ASyncThatFailsToConnectLaterIsReportedAlike) {
  Open();
  std::thread([&] { sync_failed_(Error("could not fetch certs: refused")); }).join();
  Expect("info.error(could not fetch certs: refused)");
  bus::Publish(bus::BusLoggedIn);
  Expect("info.error(could not fetch certs: refused) start cache");
}

// A sync that does not leave in time holds Close only for the wait; every later use of the
// library is an error.
TEST_F(DatabaseTest, UseAfterCloseIsAnError) {
  Open({}, /*sync_stops=*/false);
  ASSERT_TRUE(database_->Close());
  EXPECT_EQ(calls_.Get(), "stop wait(250)");
  auto count = database_->Library().CountUploadItem();
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message(), "database is closed");
  library::Info info;
  info.file_item_id = "f1";
  info.artist.set_name("Artist");
  auto written = database_->Library().Write(info);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find("database is closed"), std::string::npos)
      << written.error().message();
  EXPECT_TRUE(database_->Close());  // once only
  bus::Publish(bus::BusLoggedIn);   // no longer followed
  // Only time can show that the event is not handled: a short wait in which it must not be.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls_.Get(), "stop wait(250)");
}

// The process's database is built by the first call; a later call with another path opens
// nothing.
TEST_F(DatabaseTest, NewBuildsOnceWhateverThePath) {
  Database& first = New(dir_ / "first", nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "first"));
  EXPECT_EQ(&New(dir_ / "second", nullptr), &first);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "second"));
  EXPECT_EQ(*first.Library().CountUploadItem(), 0);  // its tables exist
}

}  // namespace
}  // namespace pellar::db

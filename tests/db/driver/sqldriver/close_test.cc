#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "db/driver/sqldriver/fixture.h"

namespace pellar::driver::sqldriver {
namespace {

using api::Track;
using namespace std::chrono_literals;

Status Outcome(const Result<int64_t>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

class CloseTest : public DriverTest {
 protected:
  std::unique_ptr<SqlDriver> Open(std::chrono::milliseconds close_wait) {
    auto opened = SqlDriver::Open(Config{.path = dir_ / "library", .close_wait = close_wait});
    EXPECT_TRUE(opened) << opened.error().message();
    return std::move(*opened);
  }
  int64_t StoredTracks() { return *OpenDriver()->Count(Track::default_instance(), nullptr); }
};

// Writers, readers and transactions running while the driver closes: every call either does
// its work or fails with "database is closed", and every write reported done is stored.
TEST_F(CloseTest, UsersRacingCloseSucceedOrSeeItClosed) {
  constexpr int kUsers = 4;
  std::atomic<int64_t> written = 0;
  std::atomic<int> calls = 0;
  std::vector<std::string> other_errors[kUsers];
  std::vector<std::thread> users;
  for (int u = 0; u < kUsers; ++u) {
    users.emplace_back([&, u] {
      for (int i = 0;; ++i) {
        Status status;
        switch (i % 4) {
          case 0: {
            Track track = MakeTrack("w" + std::to_string(u));
            status = driver_->Create(track);
            if (status) ++written;
            break;
          }
          case 1:
            status = driver_->Transaction([&](Driver& tx) -> Status {
              Track a = MakeTrack("a"), b = MakeTrack("b");
              if (Status s = tx.Create(a); !s) return s;
              if (Status s = tx.Create(b); !s) return s;
              return Outcome(tx.Count(Track::default_instance(), nullptr));
            });
            if (status) written += 2;
            break;
          case 2:
            status = Outcome(driver_->Count(Track::default_instance(), nullptr));
            break;
          case 3: {
            auto cursor = driver_->Cursor(Track::default_instance(), nullptr);
            while (cursor->Next()) {
              Track read;
              if (!cursor->Decode(read)) break;
            }
            status = cursor->Err();
            break;
          }
        }
        ++calls;
        if (status) continue;
        if (status.error().message() != "database is closed") {
          other_errors[u].push_back(status.error().message());
        }
        if (status.error().code() == ErrorCode::kClosed) return;
      }
    });
  }
  while (calls < 200) std::this_thread::yield();
  ASSERT_TRUE(driver_->Close());
  for (auto& user : users) user.join();
  for (const auto& errors : other_errors) EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(StoredTracks(), written.load());
}

// Close waits for a transaction in flight, which commits; later calls fail.
TEST_F(CloseTest, WaitsForATransactionInFlight) {
  driver_ = Open(10s);
  std::latch entered(1);
  Status committed;
  std::thread user([&] {
    committed = driver_->Transaction([&](Driver& tx) -> Status {
      entered.count_down();
      // A call of another user is refused once Close is waiting for this transaction.
      while (driver_->Count(Track::default_instance(), nullptr)) std::this_thread::yield();
      Track track = MakeTrack("in flight");
      return tx.Create(track);
    });
  });
  entered.wait();
  ASSERT_TRUE(driver_->Close());
  // The transaction gave its connection back only after committing.
  EXPECT_EQ(StoredTracks(), 1);
  user.join();
  ASSERT_TRUE(committed) << committed.error().message();
  Track later = MakeTrack("later");
  auto refused = driver_->Create(later);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "database is closed");
  EXPECT_EQ(driver_->Transaction([](Driver&) -> Status { return {}; }).error().message(),
            "database is closed");
}

// A cursor left open holds Close only as long as the wait; it reads on, may outlive the
// driver, and closes without harm.
TEST_F(CloseTest, OpenCursorBoundsTheWaitAndOutlivesTheDriver) {
  for (const char* name : {"a", "b"}) {
    Track track = MakeTrack(name);
    ASSERT_TRUE(driver_->Create(track));
  }
  driver_ = Open(20ms);
  auto cursor = driver_->Cursor(Track::default_instance(), nullptr);
  ASSERT_TRUE(cursor->Next());
  ASSERT_TRUE(driver_->Close());
  EXPECT_EQ(driver_->Count(Track::default_instance(), nullptr).error().message(),
            "database is closed");
  EXPECT_FALSE(driver_->Cursor(Track::default_instance(), nullptr)->Next());
  ASSERT_TRUE(driver_->Close());  // a second close does nothing
  driver_.reset();
  EXPECT_TRUE(cursor->Next());
  Track read;
  EXPECT_TRUE(cursor->Decode(read));
  EXPECT_FALSE(cursor->Next());
  EXPECT_TRUE(cursor->Err());
}

}  // namespace
}  // namespace pellar::driver::sqldriver

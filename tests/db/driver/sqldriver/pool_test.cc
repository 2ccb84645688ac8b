#include "db/driver/sqldriver/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace pellar::driver::sqldriver {
namespace {

using namespace std::chrono_literals;

// Holds a lease on a thread of its own until told to give it back.
class Holder {
 public:
  explicit Holder(Pool& pool)
      : thread_([this, &pool] {
          auto lease = pool.Acquire();
          got_.set_value(static_cast<bool>(lease));
          release_.get_future().wait();
        }) {}
  ~Holder() {
    Release();
    thread_.join();
  }
  // Whether it holds one within `wait`.
  bool Got(std::chrono::milliseconds wait) {
    return got_future_.wait_for(wait) == std::future_status::ready && got_future_.get();
  }
  void Release() {
    if (!released_.exchange(true)) release_.set_value();
  }

 private:
  std::promise<bool> got_;
  std::future<bool> got_future_ = got_.get_future();
  std::promise<void> release_;
  std::atomic<bool> released_ = false;
  std::thread thread_;
};

// The first borrowers of a new file all open connections at once, and each switches the file to
// WAL: none is refused "database is locked".
TEST(PoolTest, BorrowersOfANewFileAllGetOneAtOnce) {
  for (int round = 0; round < 20; ++round) {
    testing::TempDir dir;
    auto pool = Pool::New(dir / "db", {.max_open = 8, .idle_close = 10s});
    std::vector<std::unique_ptr<Holder>> holders;
    for (int i = 0; i < 8; ++i) holders.push_back(std::make_unique<Holder>(*pool));
    for (auto& holder : holders)
      ASSERT_TRUE(holder->Got(pellar::testing::kPatience)) << "round " << round;
  }
}

TEST(PoolTest, BorrowersBeyondTheCapWaitUntilOneComesBack) {
  testing::TempDir dir;
  // Made to wait, a borrower waits for an hour, not the busy time-out, before it is lent more.
  auto pool = Pool::New(dir / "db", {.busy_timeout = 1h, .max_open = 2, .idle_close = 10s});
  Holder first(*pool), second(*pool);
  ASSERT_TRUE(first.Got(pellar::testing::kPatience));
  ASSERT_TRUE(second.Got(pellar::testing::kPatience));
  Holder third(*pool);
  EXPECT_FALSE(third.Got(200ms));
  EXPECT_EQ(pool->open(), 2);
  first.Release();
  EXPECT_TRUE(third.Got(pellar::testing::kPatience));
  EXPECT_EQ(pool->open(), 2);
}

// The holder of a connection may be what others wait for (a cursor whose rows it writes, a
// transaction), so it never waits itself.
TEST(PoolTest, AThreadThatHoldsOneGetsAnotherAtOnce) {
  testing::TempDir dir;
  // Made to wait, the holder would wait for an hour, until Close.
  auto pool = Pool::New(dir / "db", {.busy_timeout = 1h, .max_open = 1, .idle_close = 10s});
  auto both = std::async(std::launch::async, [&] {
    auto outer = pool->Acquire();
    auto inner = pool->Acquire();
    return outer.has_value() && inner.has_value();
  });
  const bool ready = both.wait_for(pellar::testing::kPatience) == std::future_status::ready;
  if (!ready) pool->Close(0ms);
  ASSERT_TRUE(ready);
  EXPECT_TRUE(both.get());
  EXPECT_EQ(pool->open(), 2);
}

TEST(PoolTest, AWaitLongerThanTheBusyTimeOutLendsBeyondTheCap) {
  testing::TempDir dir;
  auto pool = Pool::New(dir / "db", {.busy_timeout = 50ms, .max_open = 1, .idle_close = 10s});
  Holder first(*pool);
  ASSERT_TRUE(first.Got(pellar::testing::kPatience));
  Holder second(*pool);
  EXPECT_TRUE(second.Got(pellar::testing::kPatience));
  EXPECT_EQ(pool->open(), 2);
}

TEST(PoolTest, IdleConnectionsAreClosedAfterTheIdleTime) {
  testing::TempDir dir;
  auto pool = Pool::New(dir / "db", {.max_open = 4, .idle_close = 50ms});
  {
    auto a = pool->Acquire();
    auto b = pool->Acquire();
    auto c = pool->Acquire();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(pool->open(), 3);
  }
  pellar::testing::Eventually([&] { return pool->open() == 0; });
  EXPECT_EQ(pool->open(), 0);
  // And the pool lends again as before.
  auto again = pool->Acquire();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(pool->open(), 1);
}

TEST(PoolTest, CloseWakesWaitingBorrowers) {
  testing::TempDir dir;
  // The borrower waits until Close, never until the busy time-out.
  auto pool = Pool::New(dir / "db", {.busy_timeout = 1h, .max_open = 1, .idle_close = 10s});
  Holder first(*pool);
  ASSERT_TRUE(first.Got(pellar::testing::kPatience));
  auto waiting = std::async(std::launch::async, [&] { return pool->Acquire().has_value(); });
  // Nothing tells when the borrower waits: a pause makes it likely that Close finds it
  // waiting, and either order must end in a refusal.
  std::this_thread::sleep_for(20ms);
  auto closing = std::async(std::launch::async,
                            [&] { return pool->Close(pellar::testing::kPatience).size(); });
  EXPECT_FALSE(waiting.get());
  first.Release();
  EXPECT_EQ(closing.get(), 1u);  // given back while Close waited: handed over
}

}  // namespace
}  // namespace pellar::driver::sqldriver

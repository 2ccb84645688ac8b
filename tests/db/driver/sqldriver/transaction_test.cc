#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "db/driver/not_found.h"
#include "db/driver/sqldriver/fixture.h"
#include "db/driver/sqldriver/write_turns.h"
#include "lib/thread/mutex.h"
#include "testing/eventually.h"

namespace pellar::driver::sqldriver {
namespace {

using api::Track;
using namespace std::chrono_literals;

class TransactionTest : public DriverTest {
 protected:
  int64_t Tracks() { return *driver_->Count(Track::default_instance(), nullptr); }
};

TEST_F(TransactionTest, CommitsOrRollsBackWhole) {
  Track kept = MakeTrack("kept");
  ASSERT_TRUE(driver_->Transaction([&](Driver& tx) -> Status {
    if (auto s = tx.Create(kept); !s) return s;
    Track read;
    *read.mutable_id() = kept.id();
    return tx.Get(read);  // sees its own write
  }));
  EXPECT_EQ(Tracks(), 1);

  auto failed = driver_->Transaction([&](Driver& tx) -> Status {
    Track lost = MakeTrack("lost");
    if (auto s = tx.Create(lost); !s) return s;
    if (auto s = tx.Updates(kept, nullptr, {{"name", "changed"}}); !s) return s;
    return Fail("stop here");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "stop here");
  EXPECT_EQ(Tracks(), 1);
  Track read;
  *read.mutable_id() = kept.id();
  ASSERT_TRUE(driver_->Get(read));
  EXPECT_EQ(read.name(), "kept");

  // The not-found error passes through a transaction unchanged.
  auto missing = driver_->Transaction([&](Driver& tx) -> Status {
    Track nobody = MakeTrack("nobody");
    return tx.Get(nobody);
  });
  ASSERT_FALSE(missing);
  EXPECT_TRUE(driver_->IsNotFoundErr(missing.error()));
}

TEST_F(TransactionTest, FailedBatchInsideRollsBackToItsSavepoint) {
  Track existing = MakeTrack("existing");
  ASSERT_TRUE(driver_->Create(existing));
  ASSERT_TRUE(driver_->Transaction([&](Driver& tx) -> Status {
    Track before = MakeTrack("before");
    if (auto s = tx.Create(before); !s) return s;
    std::vector<Track> batch{MakeTrack("b1"), MakeTrack("b2"), existing, MakeTrack("b3")};
    EXPECT_FALSE(tx.BatchCreate(batch, 1));
    // A nested transaction is a savepoint too.
    EXPECT_FALSE(tx.Transaction([&](Driver& inner) -> Status {
      Track nested = MakeTrack("nested");
      if (auto s = inner.Create(nested); !s) return s;
      return Fail("undo nested");
    }));
    Track after = MakeTrack("after");
    return tx.Create(after);
  }));
  Query query;
  query.AppendOrder("name");
  std::vector<Track> all;
  ASSERT_TRUE(driver_->Find(all, &query));
  std::vector<std::string> names;
  for (const Track& t : all) names.push_back(t.name());
  EXPECT_EQ(names, (std::vector<std::string>{"after", "before", "existing"}));
}

TEST_F(TransactionTest, TransactionsRunOneAfterTheOther) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto status = driver_->Transaction([&](Driver& tx) -> Status {
          if (inside.fetch_add(1) != 0) overlaps++;
          Track track = MakeTrack("x");
          auto s = tx.Create(track);
          // Work inside the transaction, so that another one beside it would overlap.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          inside.fetch_sub(1);
          return s;
        });
        EXPECT_TRUE(status) << status.error().message();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(Tracks(), 20);
}

// Readers and writers on 8 threads, with transactions among the writes: nothing may fail with
// "database is locked" (WAL, private caches, busy timeouts, IMMEDIATE transactions).
TEST_F(TransactionTest, ConcurrentReadersAndWritersNeverSeeLocked) {
  constexpr int kThreads = 8, kRounds = 40;
  std::atomic<int> failures{0};
  std::string first_failure;
  thread::Mutex failure_mutex;
  auto check = [&](const Status& status) {
    if (status) return;
    thread::MutexLock lock(failure_mutex);
    if (failures++ == 0) first_failure = status.error().message();
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string name = "w" + std::to_string(t) + "_" + std::to_string(i);
        switch ((t + i) % 4) {
          case 0: {  // batch writer
            std::vector<Track> batch{MakeTrack(name + "a"), MakeTrack(name + "b")};
            check(driver_->BatchUpsert(batch, 1));
            break;
          }
          case 1: {  // explicit transaction that reads, then writes
            check(driver_->Transaction([&](Driver& tx) -> Status {
              auto count = tx.Count(Track::default_instance(), nullptr);
              if (!count) return Fail(count.error());
              Track track = MakeTrack(name);
              return tx.Create(track);
            }));
            break;
          }
          case 2: {  // reader with a cursor
            Query query;
            query.AppendOrder("name").SetLimit(20);
            auto cursor = driver_->Cursor(Track::default_instance(), &query);
            while (cursor->Next()) {
              Track track;
              check(cursor->Decode(track));
            }
            check(cursor->Err());
            check(cursor->Close());
            break;
          }
          default: {  // single writes and reads
            Track track = MakeTrack(name);
            check(driver_->Save(track));
            check(driver_->Updates(track, nullptr, {{"genreName", "g"}}));
            auto count = driver_->Count(Track::default_instance(), nullptr);
            check(count ? Status{} : Status(std::unexpected(count.error())));
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0) << first_failure;
  // Per thread and 4 rounds: 2 (batch) + 1 (transaction) + 1 (save).
  EXPECT_EQ(Tracks(), kThreads * kRounds / 4 * 4);
}

// Transactions back to back on three threads leave SQLite's busy handler, which wakes now and
// then to look, hardly a moment free to find: a write outside them waits its turn among them
// instead, and none is refused.
TEST_F(TransactionTest, WritesOutsideTransactionsTakeTurnsWithThem) {
  auto opened = SqlDriver::Open(Config{.path = dir_ / "library", .busy_timeout = 1s});
  ASSERT_TRUE(opened) << opened.error().message();
  SqlDriver& driver = **opened;
  Track edited = MakeTrack("edited");
  ASSERT_TRUE(driver.Create(edited));
  std::atomic<bool> writing{true};
  std::atomic<int> transactions{0};
  std::vector<std::jthread> back_to_back;
  for (int t = 0; t < 3; ++t) {
    back_to_back.emplace_back([&] {
      while (writing) {
        auto status = driver.Transaction([&](Driver& tx) -> Status {
          Track track = MakeTrack("x");
          auto created = tx.Create(track);
          std::this_thread::sleep_for(2ms);  // work inside, as a batch of outcomes does
          return created;
        });
        EXPECT_TRUE(status) << status.error().message();
        ++transactions;
      }
    });
  }
  ASSERT_TRUE(pellar::testing::Eventually([&] { return transactions > 10; }));
  std::atomic<int> refused{0};
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < 2; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < 5; ++i) {
          const std::string genre = std::to_string(w) + "." + std::to_string(i);
          if (!driver.Updates(edited, nullptr, {{"genreName", genre}})) ++refused;
        }
      });
    }
  }
  writing = false;
  back_to_back.clear();
  EXPECT_EQ(refused.load(), 0);
  (void)driver.Close();
}

// A write on the driver itself from inside a transaction's function cannot have its turn, which
// the transaction holds: it is refused as SQLite refuses it after the busy time-out, not hung.
TEST_F(TransactionTest, AWriteBesideItsOwnTransactionIsRefusedNotHung) {
  auto opened = SqlDriver::Open(Config{.path = dir_ / "library", .busy_timeout = 100ms});
  ASSERT_TRUE(opened) << opened.error().message();
  SqlDriver& driver = **opened;
  Track inside = MakeTrack("inside"), beside = MakeTrack("beside");
  ASSERT_TRUE(driver.Transaction([&](Driver& tx) -> Status {
    EXPECT_FALSE(driver.Create(beside));
    return tx.Create(inside);
  }));
  EXPECT_EQ(*driver.Count(Track::default_instance(), nullptr), 1);
  (void)driver.Close();
}

// A transaction that waits for another thread's write, which waits for the transaction's turn:
// the write stops waiting at the busy time-out and is refused, so both end.
TEST_F(TransactionTest, AWriteATransactionWaitsForEndsWithinTheBusyTimeOut) {
  auto opened = SqlDriver::Open(Config{.path = dir_ / "library", .busy_timeout = 200ms});
  ASSERT_TRUE(opened) << opened.error().message();
  SqlDriver& driver = **opened;
  Track inside = MakeTrack("inside"), beside = MakeTrack("beside");
  std::promise<bool> written;
  std::optional<std::jthread> writer;  // joined after the transaction has given its turn up
  ASSERT_TRUE(driver.Transaction([&](Driver& tx) -> Status {
    writer.emplace([&] { written.set_value(driver.Create(beside).has_value()); });
    auto result = written.get_future();
    EXPECT_EQ(result.wait_for(30s), std::future_status::ready) << "the write waits for ever";
    if (result.wait_for(0s) == std::future_status::ready) {
      EXPECT_FALSE(result.get());  // the transaction holds the file's write lock
    }
    return tx.Create(inside);
  }));
  writer.reset();
  EXPECT_EQ(*driver.Count(Track::default_instance(), nullptr), 1);
  (void)driver.Close();
}

// A writer that stopped waiting at its deadline leaves its place in line: the turn goes past it
// to the one behind.
TEST(WriteTurnsTest, AnAbandonedTurnIsPassedOver) {
  WriteTurns turns;
  std::optional<WriteTurn> held(std::in_place, &turns, std::nullopt);
  ASSERT_TRUE(held->held());
  std::jthread([&] {
    const WriteTurn late(&turns,
                         WriteTurns::Clock::now() + 50ms);  // held: only its deadline ends it
    EXPECT_FALSE(late.held());
  }).join();
  std::promise<bool> next_held;
  std::jthread next([&] {
    const WriteTurn turn(&turns, WriteTurns::Clock::now() + 30s);
    next_held.set_value(turn.held());
  });
  held.reset();
  EXPECT_TRUE(next_held.get_future().get());
}

}  // namespace
}  // namespace pellar::driver::sqldriver

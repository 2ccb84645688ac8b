#include "lib/event_loop/event_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/post.hpp>

#include "lib/thread/mutex.h"
#include "testing/eventually.h"

namespace pellar::event_loop {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

int ThreadCount() {
  return static_cast<int>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// Tasks that hold their threads, asleep, until released; how many run at once at most.
class Holders {
 public:
  std::function<void()> Task() {
    return [this] {
      thread::MutexLock lock(mutex_);
      ++running_;
      most_ = std::max(most_, running_);
      changed_.NotifyAll();
      while (!released_) changed_.Wait(mutex_);
      --running_;
      ++ended_;
      changed_.NotifyAll();
    };
  }
  void Release() {
    thread::MutexLock lock(mutex_);
    released_ = true;
    changed_.NotifyAll();
  }
  // Waits up to 10 s until `n` run, or until `n` have ended; whether they did.
  bool AwaitRunning(int n) {
    return Await([&]() REQUIRES(mutex_) { return running_ >= n; });
  }
  bool AwaitEnded(int n) {
    return Await([&]() REQUIRES(mutex_) { return ended_ >= n; });
  }
  int running() {
    thread::MutexLock lock(mutex_);
    return running_;
  }
  int most() {
    thread::MutexLock lock(mutex_);
    return most_;
  }

 private:
  template <class F>
  bool Await(F done) {
    const auto until = std::chrono::steady_clock::now() + pellar::testing::kPatience;
    thread::MutexLock lock(mutex_);
    while (!done() && changed_.WaitUntil(mutex_, until)) {
    }
    return done();
  }
  thread::Mutex mutex_;
  thread::CondVar changed_;
  bool released_ GUARDED_BY(mutex_) = false;
  int running_ GUARDED_BY(mutex_) = 0, most_ GUARDED_BY(mutex_) = 0, ended_ GUARDED_BY(mutex_) = 0;
};

// Whether a handler posted to the loop's context runs within the tests' patience: the sockets
// are served.
// The promise is shared: a handler that runs late must not outlive it.
bool Handles(EventLoop& loop) {
  auto handled = std::make_shared<std::promise<void>>();
  boost::asio::post(loop.context(), [handled] { handled->set_value(); });
  return handled->get_future().wait_for(pellar::testing::kPatience) == std::future_status::ready;
}

// Whether a task queued now runs within the tests' patience.
bool RunsATask(EventLoop& loop) {
  auto ran = std::make_shared<std::promise<void>>();
  loop.Run([ran] { ran->set_value(); });
  return ran->get_future().wait_for(pellar::testing::kPatience) == std::future_status::ready;
}

// Tasks that wait (asleep) give their places up and take threads of their own, up to the
// bound, beyond which they queue while one thread stays for the sockets; other work goes on,
// and once they end the loop shrinks back to its own threads.
TEST(EventLoopTest, WaitingTasksTakeThreadsOfTheirOwnUpToTheBound) {
  struct Case {
    std::size_t max_threads;
    int tasks, at_once;
  } cases[] = {
      {.max_threads = 256, .tasks = 60, .at_once = 60},
      {.max_threads = 8, .tasks = 20, .at_once = 7},  // one thread stays for the sockets
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_threads);
    const int before = ThreadCount();
    Holders holders;
    {
      EventLoop loop({.threads = 2,
                      .max_threads = c.max_threads,
                      .waiting_after = 10ms,
                      .retire_after = 20ms});
      // Its own threads (a working place each and one for the sockets) and the watchdog.
      const int own = before + 2 + 1 + 1;
      ASSERT_TRUE(
          Eventually([&] { return ThreadCount() == own; }, pellar::testing::kPatience, 1ms));
      for (int i = 0; i < c.tasks; ++i) loop.Run(holders.Task());
      ASSERT_TRUE(holders.AwaitRunning(c.at_once));
      EXPECT_TRUE(Handles(loop));
      if (c.at_once == c.tasks) {  // else it queues behind them
        EXPECT_TRUE(RunsATask(loop));
      }
      EXPECT_LE(ThreadCount(), before + static_cast<int>(c.max_threads) + 1);
      EXPECT_EQ(holders.most(), c.at_once);
      holders.Release();
      ASSERT_TRUE(holders.AwaitEnded(c.tasks));
      EXPECT_TRUE(
          Eventually([&] { return ThreadCount() == own; }, pellar::testing::kPatience, 1ms));
    }
    EXPECT_EQ(ThreadCount(), before);
  }
}

// Tasks that keep a core busy are not taken for waiting ones, however long they run: no more
// of them run at once than the loop has places, while the sockets are served beside them.
TEST(EventLoopTest, WorkingTasksRunNoMoreAtOnceThanThePlaces) {
  EventLoop loop({.threads = 2, .waiting_after = 5ms});
  std::atomic<bool> release = false;
  std::atomic<int> running = 0, most = 0, ended = 0;
  constexpr int kTasks = 6;
  for (int i = 0; i < kTasks; ++i)
    loop.Run([&] {
      int now = ++running;
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      while (!release) {  // busy, never asleep
      }
      --running;
      ++ended;
    });
  ASSERT_TRUE(Eventually([&] { return running == 2; }, pellar::testing::kPatience, 1ms));
  EXPECT_TRUE(Handles(loop));
  std::this_thread::sleep_for(100ms);  // many of the watchdog's rounds while both places work
  EXPECT_EQ(most, 2);
  release = true;
  EXPECT_TRUE(Eventually([&] { return ended == kTasks; }, pellar::testing::kPatience, 1ms));
  EXPECT_EQ(most, 2);
}

// After a second with no task the watchdog rests; the task that then begins wakes it, so a task
// that waits is still found waiting and gives its place up to the next.
TEST(EventLoopTest, ATaskThatWaitsAfterAnIdleSecondGivesItsPlaceUp) {
  EventLoop loop({.threads = 1, .waiting_after = 10ms});
  ASSERT_TRUE(RunsATask(loop));
  std::this_thread::sleep_for(1500ms);  // idle past the watchdog's rest: the state under test
  Holders holders;
  loop.Run(holders.Task());
  ASSERT_TRUE(holders.AwaitRunning(1));
  EXPECT_TRUE(RunsATask(loop));  // the one place is free again only if the watchdog saw it wait
  holders.Release();
  ASSERT_TRUE(holders.AwaitEnded(1));
}

// RunAndWait returns once its function has run on the strand: from outside the loop, from a
// loop thread while the strand is busy on another, and from inside the strand itself.
TEST(EventLoopTest, RunAndWaitReturnsOnceItsFunctionRanOnTheStrand) {
  EventLoop loop({.threads = 4});
  Strand strand = loop.MakeStrand();
  int counter = 0;  // the strand's only
  std::atomic<int> returned_after_run = 0, calls = 0;
  auto run_and_check = [&] {
    bool ran = false;
    EventLoop::RunAndWait(strand, [&] {
      ran = strand.running_in_this_thread();
      ++counter;
    });
    if (ran) ++returned_after_run;
    ++calls;
  };
  for (int i = 0; i < 100; ++i) {
    boost::asio::post(strand, [&] {
      ++counter;
      std::this_thread::sleep_for(50us);  // keeps the strand busy: the behaviour under test
    });
  }
  loop.Run(run_and_check);
  boost::asio::post(strand, run_and_check);
  run_and_check();
  ASSERT_TRUE(Eventually([&] { return calls == 3; }, pellar::testing::kPatience, 1ms));
  EXPECT_EQ(returned_after_run, 3);
  int seen = 0;
  EventLoop::RunAndWait(strand, [&] { seen = counter; });
  EXPECT_EQ(seen, 103);
}

}  // namespace
}  // namespace pellar::event_loop

#include "lib/thread/mutex.h"

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

namespace pellar::thread {
namespace {

using namespace std::chrono_literals;

// A flag under a mutex, the shape every waiter in the code has.
struct Flag {
  Mutex mutex;
  CondVar changed;
  StopCondVar stoppable;
  bool set GUARDED_BY(mutex) = false;

  void Set() {
    {
      MutexLock lock(mutex);
      set = true;
    }
    changed.NotifyAll();
    stoppable.NotifyAll();
  }
};

TEST(CondVar, WaitForEndsFalseWhenNobodyNotifies) {
  Flag flag;
  MutexLock lock(flag.mutex);
  EXPECT_FALSE(flag.changed.WaitFor(flag.mutex, 1ms));
  EXPECT_FALSE(flag.set);
}

TEST(CondVar, WaitForSeesTheChangeOfAnotherThread) {
  Flag flag;
  std::jthread setter([&] { flag.Set(); });
  MutexLock lock(flag.mutex);
  bool notified = true;
  // A minute stands for "never" here: the setter runs at once.
  while (!flag.set && notified) notified = flag.changed.WaitFor(flag.mutex, 1min);
  EXPECT_TRUE(flag.set);
}

TEST(StopCondVar, WaitEndsFalseAtOnceWhenAStopWasRequestedBefore) {
  Flag flag;
  std::stop_source stop;
  stop.request_stop();
  MutexLock lock(flag.mutex);
  EXPECT_FALSE(flag.stoppable.Wait(flag.mutex, stop.get_token()));
}

// Whether a loop of `wait` on another thread ends at a stop requested while it waits, nobody
// notifying.
bool EndsAtAStop(const std::function<bool(Flag&, const std::stop_token&)>& wait) {
  Flag flag;
  std::stop_source stop;
  bool waiting_ended_by_stop = false;
  std::jthread waiter([&] {
    MutexLock lock(flag.mutex);
    while (!flag.set && wait(flag, stop.get_token())) {
    }
    waiting_ended_by_stop = !flag.set && stop.stop_requested();
  });
  stop.request_stop();
  waiter.join();
  return waiting_ended_by_stop;
}

TEST(StopCondVar, WaitEndsFalseWhenAStopIsRequestedWhileWaiting) {
  EXPECT_TRUE(EndsAtAStop([](Flag& flag, const std::stop_token& stop) {
    flag.mutex.AssertHeld();  // by the loop of EndsAtAStop
    return flag.stoppable.Wait(flag.mutex, stop);
  }));
}

TEST(StopCondVar, WaitEndsTrueWhenNotified) {
  Flag flag;
  std::stop_source stop;
  std::jthread setter([&] { flag.Set(); });
  MutexLock lock(flag.mutex);
  bool went_on = true;
  while (!flag.set && went_on) went_on = flag.stoppable.Wait(flag.mutex, stop.get_token());
  EXPECT_TRUE(flag.set);
  EXPECT_TRUE(went_on);
  EXPECT_FALSE(stop.stop_requested());
}

TEST(StopCondVar, WaitUntilEndsFalseOnceTheDeadlineHasPassed) {
  Flag flag;
  std::stop_source stop;
  MutexLock lock(flag.mutex);
  const auto deadline = std::chrono::steady_clock::now() + 5ms;
  bool waiting = true;
  while (!flag.set && waiting)
    waiting = flag.stoppable.WaitUntil(flag.mutex, stop.get_token(), deadline);
  EXPECT_FALSE(waiting);
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
}

TEST(StopCondVar, WaitUntilEndsAtAStopLongBeforeItsDeadline) {
  // An hour stands for "never": only the stop can end the wait.
  const auto deadline = std::chrono::steady_clock::now() + 1h;
  EXPECT_TRUE(EndsAtAStop([&](Flag& flag, const std::stop_token& stop) {
    flag.mutex.AssertHeld();  // by the loop of EndsAtAStop
    return flag.stoppable.WaitUntil(flag.mutex, stop, deadline);
  }));
}

TEST(StopCondVar, WaitUntilEndsTrueWhenNotified) {
  Flag flag;
  std::stop_source stop;
  std::jthread setter([&] { flag.Set(); });
  MutexLock lock(flag.mutex);
  const auto deadline = std::chrono::steady_clock::now() + 1h;
  bool went_on = true;
  while (!flag.set && went_on)
    went_on = flag.stoppable.WaitUntil(flag.mutex, stop.get_token(), deadline);
  EXPECT_TRUE(flag.set);
  EXPECT_TRUE(went_on);
}

TEST(MutexLock, UnlockLetsAnotherThreadInUntilLock) {
  Flag flag;
  MutexLock lock(flag.mutex);
  lock.Unlock();
  std::jthread([&] { flag.Set(); }).join();  // would never end if the lock were still held
  lock.Lock();
  EXPECT_TRUE(flag.set);
}

}  // namespace
}  // namespace pellar::thread

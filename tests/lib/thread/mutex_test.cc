#include "lib/thread/mutex.h"

#include <chrono>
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

TEST(StopCondVar, WaitEndsFalseWhenAStopIsRequestedWhileWaiting) {
  Flag flag;
  std::stop_source stop;
  bool waiting_ended_by_stop = false;
  std::jthread waiter([&] {
    MutexLock lock(flag.mutex);
    while (!flag.set && flag.stoppable.Wait(flag.mutex, stop.get_token())) {
    }
    waiting_ended_by_stop = !flag.set && stop.stop_requested();
  });
  stop.request_stop();
  waiter.join();
  EXPECT_TRUE(waiting_ended_by_stop);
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

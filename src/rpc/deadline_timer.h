#pragma once
// Calls functions at their deadlines, on one thread of its own. Cheap to schedule and cancel,
// so every command run can have its time-out without a thread waiting for it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "lib/thread/mutex.h"

namespace pellar::rpc {

class DeadlineTimer {
 public:
  using Clock = std::chrono::steady_clock;
  using Handle = std::pair<Clock::time_point, std::uint64_t>;

  DeadlineTimer();
  // Drops what has not run yet and joins the thread.
  ~DeadlineTimer();

  // `fn` runs on the timer's thread at `at` unless cancelled first. Keep it short.
  Handle Schedule(Clock::time_point at, std::function<void()> fn) EXCLUDES(mutex_);
  // No effect when the function has run or is running.
  void Cancel(const Handle& handle) EXCLUDES(mutex_);

 private:
  void Loop() EXCLUDES(mutex_);

  thread::Mutex mutex_;
  thread::CondVar wake_;
  std::map<Handle, std::function<void()>> due_ GUARDED_BY(mutex_);
  // When the thread wakes next by itself: a Schedule for later need not wake it.
  Clock::time_point wakes_at_ GUARDED_BY(mutex_) = Clock::time_point::max();
  Clock::time_point latest_ GUARDED_BY(mutex_){};  // the latest deadline scheduled
  std::uint64_t next_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace pellar::rpc

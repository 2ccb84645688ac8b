#include "rpc/deadline_timer.h"

namespace pellar::rpc {

DeadlineTimer::DeadlineTimer() : thread_([this] { Loop(); }) {}

DeadlineTimer::~DeadlineTimer() {
  {
    thread::MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.NotifyOne();
  thread_.join();
}

DeadlineTimer::Handle DeadlineTimer::Schedule(Clock::time_point at, std::function<void()> fn) {
  bool wake;
  Handle handle;
  {
    thread::MutexLock lock(mutex_);
    handle = {at, next_++};
    due_.emplace(handle, std::move(fn));
    latest_ = std::max(latest_, at);
    wake = at < wakes_at_;
  }
  if (wake) wake_.NotifyOne();
  return handle;
}

void DeadlineTimer::Cancel(const Handle& handle) {
  thread::MutexLock lock(mutex_);
  due_.erase(handle);
}

void DeadlineTimer::Loop() {
  for (;;) {
    std::function<void()> fn;  // run outside the lock
    {
      thread::MutexLock lock(mutex_);
      if (stopping_) return;
      const Clock::time_point now = Clock::now();
      if (due_.empty()) {
        // Most deadlines are cancelled before they come, and new ones come later than the
        // last: sleeping until the last one that was set spares most Schedules a wake-up.
        if (latest_ > now) {
          wakes_at_ = latest_;
          wake_.WaitUntil(mutex_, wakes_at_);
        } else {
          wakes_at_ = Clock::time_point::max();
          wake_.Wait(mutex_);
        }
        continue;
      }
      auto first = due_.begin();
      const Clock::time_point at = first->first.first;  // the entry may go while waiting
      if (now < at) {
        wakes_at_ = at;
        wake_.WaitUntil(mutex_, at);
        continue;
      }
      fn = std::move(first->second);
      due_.erase(first);
    }
    fn();
  }
}

}  // namespace pellar::rpc

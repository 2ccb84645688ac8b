#include "rpc/deadline_timer.h"

namespace pellar::rpc {

DeadlineTimer::DeadlineTimer() : thread_([this] { Loop(); }) {}

DeadlineTimer::~DeadlineTimer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

DeadlineTimer::Handle DeadlineTimer::Schedule(Clock::time_point at, std::function<void()> fn) {
  bool earliest;
  Handle handle;
  {
    std::lock_guard lock(mutex_);
    handle = {at, next_++};
    earliest = due_.empty() || handle < due_.begin()->first;
    due_.emplace(handle, std::move(fn));
  }
  if (earliest) wake_.notify_one();
  return handle;
}

void DeadlineTimer::Cancel(const Handle& handle) {
  std::lock_guard lock(mutex_);
  due_.erase(handle);
}

void DeadlineTimer::Loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = due_.begin();
    const Clock::time_point at = first->first.first;  // the entry may go while waiting
    if (Clock::now() < at) {
      wake_.wait_until(lock, at);
      continue;
    }
    auto fn = std::move(first->second);
    due_.erase(first);
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace pellar::rpc

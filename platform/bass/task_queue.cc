/*
 * Runs posted tasks one at a time, in posting order, on one thread started by the constructor.
 * posted_ and done_ count tasks under mu_, so Drain waits until done_ reaches the count it saw.
 */
#include "task_queue.h"

namespace pellar::bassimpl {

TaskQueue::TaskQueue() : thread_([this] { Run(); }) {}

TaskQueue::~TaskQueue() {
  {
    thread::MutexLock lock(mu_);
    quit_ = true;
  }
  cv_.NotifyAll();
  thread_.join();
}

void TaskQueue::Post(std::function<void()> task) {
  {
    thread::MutexLock lock(mu_);
    tasks_.push_back(std::move(task));
    ++posted_;
  }
  cv_.NotifyAll();
}

void TaskQueue::Drain() {
  if (std::this_thread::get_id() == thread_.get_id()) return;
  thread::MutexLock lock(mu_);
  uint64_t target = posted_;
  while (done_ < target) cv_.Wait(mu_);
}

void TaskQueue::Run() {
  thread::MutexLock lock(mu_);
  for (;;) {
    while (!quit_ && tasks_.empty()) cv_.Wait(mu_);
    // Only reached with quit_ set: tasks still queued when the destructor runs are run before the
    // thread ends.
    if (tasks_.empty()) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.Unlock();
    task();
    lock.Lock();
    ++done_;
    cv_.NotifyAll();
  }
}

}  // namespace pellar::bassimpl

#pragma once
// One thread that runs posted tasks in order: the engine's sync thread and its reaper.

#include <deque>
#include <functional>
#include <thread>

#include "lib/thread/mutex.h"

namespace pellar::bassimpl {

class TaskQueue {
 public:
  TaskQueue();
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  void Post(std::function<void()> task);
  // Returns once every task posted before the call has run (at once when called on the
  // queue's own thread, which cannot wait for itself).
  void Drain();
  std::thread::id thread_id() const { return thread_.get_id(); }

 private:
  void Run();

  thread::Mutex mu_;
  thread::CondVar cv_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mu_);
  uint64_t posted_ GUARDED_BY(mu_) = 0;
  uint64_t done_ GUARDED_BY(mu_) = 0;
  bool quit_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace pellar::bassimpl

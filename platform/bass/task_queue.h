#pragma once
// One thread that runs posted tasks in order: the engine's sync thread and its reaper.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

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

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  uint64_t posted_ = 0, done_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace pellar::bassimpl

#pragma once
// Runs each task at once on a thread of its own: an idle thread when there is one, else a new
// one. Idle threads wait a while for the next task before they end, so a steady stream of
// requests does not pay for a thread each.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace pellar::rpc {

class TaskRunner {
 public:
  explicit TaskRunner(std::chrono::milliseconds keep_idle = std::chrono::seconds(10));
  // Waits for the running tasks to end.
  ~TaskRunner();

  // `task` must not throw (wrap it in RunGuarded).
  void Run(std::function<void()> task);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pellar::rpc

#include "rpc/task_runner.h"

#include <thread>

namespace pellar::rpc {

struct TaskRunner::State {
  std::chrono::milliseconds keep_idle;
  std::mutex mutex;
  std::condition_variable work;   // a task was queued, or stopping
  std::condition_variable ended;  // a thread ended
  std::deque<std::function<void()>> tasks;
  std::size_t idle = 0;     // threads waiting for a task
  std::size_t threads = 0;  // threads alive
  bool stopping = false;

  // One thread: runs tasks until it has waited keep_idle for one in vain.
  void Work(std::function<void()> task) {
    for (;;) {
      task();
      task = nullptr;
      std::unique_lock lock(mutex);
      ++idle;
      bool got = work.wait_for(lock, keep_idle, [&] { return !tasks.empty() || stopping; });
      --idle;
      if (!got || tasks.empty()) {
        --threads;
        ended.notify_all();
        return;
      }
      task = std::move(tasks.front());
      tasks.pop_front();
    }
  }
};

TaskRunner::TaskRunner(std::chrono::milliseconds keep_idle) : state_(std::make_shared<State>()) {
  state_->keep_idle = keep_idle;
}

TaskRunner::~TaskRunner() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->work.notify_all();
  state_->ended.wait(lock, [&] { return state_->threads == 0; });
}

void TaskRunner::Run(std::function<void()> task) {
  std::unique_lock lock(state_->mutex);
  // Every idle thread already has a queued task to take: only a surplus one may take this.
  if (state_->idle > state_->tasks.size()) {
    state_->tasks.push_back(std::move(task));
    lock.unlock();
    state_->work.notify_one();
    return;
  }
  ++state_->threads;
  lock.unlock();
  std::thread([state = state_, task = std::move(task)]() mutable {
    state->Work(std::move(task));
  }).detach();
}

}  // namespace pellar::rpc

#pragma once
// A pool of worker threads that take tasks one at a time; its size can be raised,
// lowered, paused and resumed while tasks run.

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

#include "lib/chan/channel.h"
#include "lib/thread/mutex.h"
#include "lib/worker/task.h"

namespace pellar::worker {

enum WorkerStatus : int { kIdle = 0, kRunning = 1 };

// One worker thread of a pool.
class Worker {
 public:
  // Identifiers come from a process-wide count: the first worker is 1.
  uint64_t ID() const { return id_; }
  WorkerStatus Status() const { return status_.load(); }
  // Asks the worker to end and returns at once; it finishes the task it runs.
  void Stop() { stop_.request_stop(); }

 private:
  friend class Manager;
  explicit Worker(uint64_t id) : id_(id) {}

  const uint64_t id_;
  std::atomic<WorkerStatus> status_{kIdle};
  std::stop_source stop_;
};

class Manager {
 public:
  // No worker runs until Start or Resume. A maximum of 0 becomes 1. With an unbuffered
  // hand-over AddTask waits until a worker takes the task; with an unbounded one it returns
  // at once and the task waits in the pool's queue, also while no worker runs.
  explicit Manager(uint32_t max_workers, chan::Mode handover = chan::Mode::kUnbuffered);
  // Stops every worker and waits until all have ended.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Makes workers until there are as many as the maximum; never removes any.
  void Start();
  // Hands the task to a free worker; returns once one has taken it, waiting as long
  // as no worker is free (unbuffered), or queues it (unbounded).
  void AddTask(std::shared_ptr<Task> task);
  // Tasks handed over and not yet taken by a worker.
  size_t QueuedTasks() const { return tasks_.Size(); }
  size_t WorkersCount() const;
  size_t IdleWorkersCount() const;
  // Makes the missing workers, or stops and removes workers until n remain; a stopped
  // worker ends after its current task and takes no further one.
  void SetWorkers(uint32_t n);
  uint32_t GetMaxWorkers() const { return max_workers_.load(); }
  // When n differs from the number of workers: the maximum becomes n, then SetWorkers(n).
  void SetMaxWorkers(uint32_t n);
  void Pause() { SetWorkers(0); }
  void Resume() { SetWorkers(GetMaxWorkers()); }
  void Stop() { SetWorkers(0); }
  // Waits until every worker made so far has ended.
  void Wait();
  void WaitForDone();

 private:
  void AddWorkerLocked() REQUIRES(mutex_);
  void Run(std::shared_ptr<Worker> worker);

  std::atomic<uint32_t> max_workers_;
  chan::Channel<std::shared_ptr<Task>> tasks_;
  mutable thread::SharedMutex mutex_;
  std::vector<std::shared_ptr<Worker>> workers_ GUARDED_BY(mutex_);
  thread::Mutex done_mutex_ ACQUIRED_AFTER(mutex_);
  thread::CondVar done_changed_;
  size_t alive_ GUARDED_BY(done_mutex_) = 0;  // workers made and not yet ended
};

}  // namespace pellar::worker

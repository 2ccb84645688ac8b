#pragma once
// The threads that run the clients' requests: a fixed number sized to the machine, fed through
// one channel, so a burst of requests queues instead of starting a thread each. A task that
// runs longer than the commands' time-out keeps its thread, which then no longer counts: another
// one starts in its place, so hung commands cannot starve the others, and the pool shrinks back
// once they end.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace pellar::rpc {

class RequestPool {
 public:
  struct Options {
    std::size_t workers = 0;  // 0: one per hardware thread, at least 4
    // A task running longer is replaced; at most `workers` tasks are replaced at a time.
    std::chrono::milliseconds stuck_after{30000};
  };
  explicit RequestPool(Options options);
  RequestPool() : RequestPool(Options{}) {}
  // Runs what is queued, then waits for the running tasks to end.
  ~RequestPool();
  RequestPool(const RequestPool&) = delete;
  RequestPool& operator=(const RequestPool&) = delete;

  // Queues `task`, which must not throw (wrap it in RunGuarded).
  void Run(std::function<void()> task);
  // The number of workers the pool keeps, not counting those replaced.
  std::size_t size() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pellar::rpc

#pragma once
// Calls functions at their deadlines, on one thread of its own. Cheap to schedule and cancel,
// so every command run can have its time-out without a thread waiting for it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace pellar::rpc {

class DeadlineTimer {
 public:
  using Clock = std::chrono::steady_clock;
  using Handle = std::pair<Clock::time_point, std::uint64_t>;

  DeadlineTimer();
  // Drops what has not run yet and joins the thread.
  ~DeadlineTimer();

  // `fn` runs on the timer's thread at `at` unless cancelled first. Keep it short.
  Handle Schedule(Clock::time_point at, std::function<void()> fn);
  // No effect when the function has run or is running.
  void Cancel(const Handle& handle);

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<Handle, std::function<void()>> due_;
  std::uint64_t next_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace pellar::rpc

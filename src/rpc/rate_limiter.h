#pragma once
// The rate limit of one connection's "library" requests: the same command with the same
// parameters is refused within a window (one second) of the last accepted call.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "lib/errors/error.h"
#include "lib/thread/mutex.h"

namespace pellar::rpc {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  // `now` reads the time of each call (a test's own clock in tests).
  explicit RateLimiter(Clock::duration window = std::chrono::seconds(1),
                       std::function<Clock::time_point()> now = &Clock::now)
      : window_(window), now_(std::move(now)) {}

  // Accepts the call and records its time, or refuses it with "command rate limit exceeded"
  // (the recorded time kept) when the command `id` was accepted with parameters of the same
  // MD5 digest (of their JSON, keys in order) less than the window ago.
  Status Check(std::string_view id, const nlohmann::json& params) EXCLUDES(mutex_);

 private:
  const Clock::duration window_;
  const std::function<Clock::time_point()> now_;
  thread::Mutex mutex_;
  // The command identifier, a zero byte and the digest, to the last accepted time.
  std::unordered_map<std::string, Clock::time_point> accepted_ GUARDED_BY(mutex_);
  std::size_t prune_at_ GUARDED_BY(mutex_) = 1024;
};

}  // namespace pellar::rpc

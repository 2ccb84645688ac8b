#pragma once
// The rate limit of one connection's "library" requests: the same command with the same
// parameters is refused within a window (one second) of the last accepted call.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "lib/errors/error.h"

namespace pellar::rpc {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RateLimiter(Clock::duration window = std::chrono::seconds(1)) : window_(window) {}

  // Accepts the call and records its time, or refuses it with "command rate limit exceeded"
  // (the recorded time kept) when the command `id` was accepted with parameters of the same
  // MD5 digest (of their JSON, keys in order) less than the window ago.
  Status Check(std::string_view id, const nlohmann::json& params);

 private:
  const Clock::duration window_;
  std::mutex mutex_;
  // The command identifier, a zero byte and the digest, to the last accepted time.
  std::unordered_map<std::string, Clock::time_point> accepted_;
  std::size_t prune_at_ = 1024;
};

}  // namespace pellar::rpc

#pragma once
// Waiting for what another thread does, without guessing how long it takes.

#include <chrono>
#include <functional>
#include <thread>

namespace pellar::testing {

// True once `condition` holds, polling for up to `timeout` (five seconds unless the work waited
// for has time-outs of its own to run out).
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  using namespace std::chrono_literals;
  for (auto end = std::chrono::steady_clock::now() + timeout;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(5ms)) {
    if (condition()) return true;
  }
  return condition();
}

}  // namespace pellar::testing

#pragma once
// Waiting for what another thread does, without guessing how long it takes.

#include <chrono>
#include <functional>
#include <thread>

namespace pellar::testing {

// True once `condition` holds, polling for up to five seconds.
inline bool Eventually(const std::function<bool()>& condition) {
  using namespace std::chrono_literals;
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(5ms)) {
    if (condition()) return true;
  }
  return condition();
}

}  // namespace pellar::testing

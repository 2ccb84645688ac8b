#pragma once
// Waiting for what another thread does, without guessing how long it takes.
//
//   ASSERT_TRUE(testing::Eventually([&] { return Rows().size() == 3; }));
//   // audio frames come every few hundred microseconds: look that often, for at most 3 s
//   EXPECT_TRUE(testing::Eventually([&] { return player.Status() == 1; }, 3s, 200us));

#include <chrono>
#include <functional>
#include <thread>

namespace pellar::testing {

// True once `condition` holds, looking every `interval` for up to `timeout` (five seconds
// unless the work waited for has time-outs of its own to run out, or runs as slowly as a whole
// program under the sanitizers).
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5),
                       std::chrono::microseconds interval = std::chrono::milliseconds(5)) {
  for (auto end = std::chrono::steady_clock::now() + timeout;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(interval)) {
    if (condition()) return true;
  }
  return condition();
}

}  // namespace pellar::testing

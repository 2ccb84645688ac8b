#pragma once
// Waiting for what another thread does, without guessing how long it takes.
//
//   ASSERT_TRUE(testing::Eventually([&] { return Rows().size() == 3; }));
//   // audio frames come every few hundred microseconds: look that often
//   EXPECT_TRUE(testing::Eventually([&] { return player.Status() == 1; }, testing::kPatience,
//   200us));

#include <chrono>
#include <functional>
#include <thread>

namespace pellar::testing {

// How long a test waits for an event it needs (a push, a file, a state, an answer): long enough
// that only a hang reaches it, on a machine whose every core is busy and under the sanitizers.
// Every wait of the tests for real work has this one limit; a shorter one belongs only in a test
// of a time-out, where the work it bounds is held.
inline constexpr std::chrono::seconds kPatience{60};

// True once `condition` holds, looking every `interval` for up to `timeout`.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = kPatience,
                       std::chrono::microseconds interval = std::chrono::milliseconds(5)) {
  for (auto end = std::chrono::steady_clock::now() + timeout;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(interval)) {
    if (condition()) return true;
  }
  return condition();
}

}  // namespace pellar::testing

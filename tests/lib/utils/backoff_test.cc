/*
 * Tests DoublingBackoff, whose wait is the first wait doubled once per attempt and held at the
 * longest wait.
 */
#include "lib/utils/backoff.h"

#include <gtest/gtest.h>

#include <limits>

namespace pellar::utils {
namespace {

using namespace std::chrono_literals;

// For 500ms, attempt 3 gives 500 × 2³ = 4000ms, while attempt 4 would give 8000ms and is held at
// 5s. A longest wait below the first one caps even attempt 0, and a huge attempt or a kNoLimit cap
// must saturate, not overflow.
TEST(DoublingBackoffTest, DoublesFromTheFirstWaitUpToTheLongest) {
  constexpr auto kNoLimit = std::chrono::milliseconds::max();
  struct Case {
    std::chrono::milliseconds first, longest;
    int attempt;
    std::chrono::milliseconds wait;
  } cases[] = {
      {500ms, 5s, 0, 500ms},
      {500ms, 5s, 1, 1000ms},
      {500ms, 5s, 3, 4000ms},
      {500ms, 5s, 4, 5000ms},
      {500ms, 5s, 70, 5000ms},
      {2s, 60s, 5, 60s},
      {2s, 1s, 0, 1s},
      {0ms, 5s, 9, 0ms},
      {5s, kNoLimit, 4, 80s},
      {5s, kNoLimit, 100, kNoLimit},
      {10s, 80s, std::numeric_limits<int>::max(), 80s},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DoublingBackoff(c.first, c.longest, c.attempt), c.wait)
        << c.first.count() << " " << c.longest.count() << " " << c.attempt;
}

}  // namespace
}  // namespace pellar::utils

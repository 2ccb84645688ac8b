#include "rpc/rate_limiter.h"

#include <gtest/gtest.h>

#include <string>

namespace pellar::rpc {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Clock = RateLimiter::Clock;

// A limiter with a 100 ms window over a clock the test sets.
struct Fixture {
  Clock::time_point now{};
  RateLimiter limiter{100ms, [this] { return now; }};

  bool Accepts(std::string_view id, const Json& params, Clock::duration at) {
    now = Clock::time_point{} + at;
    return static_cast<bool>(limiter.Check(id, params));
  }
};

TEST(RateLimiterTest, RepeatsWithinTheWindowOfTheLastAcceptedCallAreRefused) {
  struct Call {
    const char* id;
    Json params;
    Clock::duration at;
    bool accepted;
  };
  const Json tracks = {{"limit", 5}, {"offset", 0}};
  const Call calls[] = {
      {"library.tracks", tracks, 0ms, true},
      {"library.tracks", tracks, 60ms, false},
      // A refusal keeps the time of the accepted call: the window ends at 100 ms, not 160 ms.
      {"library.tracks", tracks, 120ms, true},
      {"library.tracks", tracks, 219ms, false},
      {"library.tracks", tracks, 220ms, true},  // exactly one window later
      // Other parameters, or the same parameters to another command, are other calls.
      {"library.tracks", {{"limit", 6}, {"offset", 0}}, 221ms, true},
      {"library.albums", tracks, 221ms, true},
      {"library.tracks", nullptr, 222ms, true},
      {"library.tracks", nullptr, 223ms, false},
  };
  Fixture f;
  for (const auto& call : calls) {
    EXPECT_EQ(f.Accepts(call.id, call.params, call.at), call.accepted)
        << call.id << " " << call.params.dump() << " at "
        << std::chrono::duration_cast<std::chrono::milliseconds>(call.at).count() << " ms";
  }
}

TEST(RateLimiterTest, TheRefusalNamesTheLimit) {
  Fixture f;
  ASSERT_TRUE(f.Accepts("library.stats", nullptr, 0ms));
  auto refused = f.limiter.Check("library.stats", nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "command rate limit exceeded");
}

TEST(RateLimiterTest, ManyDistinctCallsDropOnlyEntriesPastTheWindow) {
  Fixture f;
  ASSERT_TRUE(f.Accepts("library.tracks", {{"offset", -1}}, 0ms));
  // Enough distinct calls to prune the table, within the first call's window.
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(f.Accepts("library.tracks", {{"offset", i}}, 50ms));
  EXPECT_FALSE(f.Accepts("library.tracks", {{"offset", -1}}, 60ms));
  EXPECT_FALSE(f.Accepts("library.tracks", {{"offset", 2999}}, 149ms));
  EXPECT_TRUE(f.Accepts("library.tracks", {{"offset", -1}}, 150ms));
}

}  // namespace
}  // namespace pellar::rpc

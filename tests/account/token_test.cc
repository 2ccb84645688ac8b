// The validity rule of tokens and the time form of their expiry.

#include "account/token.h"

#include <gtest/gtest.h>

namespace pellar::account {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

system_clock::time_point At(const char* text) { return ParseUtcTime(text).value(); }

TEST(TokenTest, Validity) {
  const auto now = At("2024-05-01T12:00:00Z");
  struct Case {
    const char* name;
    std::optional<OAuthToken> token;
    bool valid;
  } cases[] = {
      {"absent", std::nullopt, false},
      {"empty access token", OAuthToken{"", "Bearer", "r", ""}, false},
      {"no expiry never expires", OAuthToken{"a", "Bearer", "", ""}, true},
      {"expires in an hour", OAuthToken{"a", "Bearer", "", "2024-05-01T13:00:00Z"}, true},
      {"expires in 11 seconds", OAuthToken{"a", "Bearer", "", "2024-05-01T12:00:11Z"}, true},
      {"expires in 10 seconds", OAuthToken{"a", "Bearer", "", "2024-05-01T12:00:10Z"}, false},
      {"expires in 5 seconds", OAuthToken{"a", "Bearer", "", "2024-05-01T12:00:05Z"}, false},
      {"expired", OAuthToken{"a", "Bearer", "", "2024-05-01T11:00:00Z"}, false},
      {"unreadable expiry", OAuthToken{"a", "Bearer", "", "tomorrow"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValid(c.token, now), c.valid) << c.name;
}

TEST(TokenTest, ReadsUtcTimes) {
  struct Case {
    const char* text;
    bool ok;
    int64_t unix_ms;
  } cases[] = {
      {"2023-03-08T15:13:36Z", true, 1678288416000},
      {"2023-03-08T15:13:36.123Z", true, 1678288416123},
      {"2023-03-08T15:13:36.5Z", true, 1678288416500},
      {"2023-03-08T15:13:36,5Z", true, 1678288416500},
      {"2023-03-08T15:13:36.123456789123Z", true, 1678288416123},
      {"2023-03-08 15:13:36", false, 0},
      {"2023-03-08T15:13:36", false, 0},
      {"2023-03-08T15:13:36+01:00", false, 0},
      {"2023-03-08T15:13:36.Z", false, 0},
      {"2023-02-30T15:13:36Z", false, 0},
      {"2023-03-08T24:00:00Z", false, 0},
      {"2023-03-08T15:13:36Zjunk", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    auto time = ParseUtcTime(c.text);
    ASSERT_EQ(time.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch());
    EXPECT_EQ(ms.count(), c.unix_ms) << c.text;
  }
}

TEST(TokenTest, WritesWhatItReads) {
  for (const char* text : {"2023-03-08T15:13:36Z", "2023-03-08T15:13:36.5Z",
                           "1999-12-31T23:59:59.000001Z", "2100-01-01T00:00:00Z"}) {
    EXPECT_EQ(FormatUtcTime(At(text)), text);
  }
}

}  // namespace
}  // namespace pellar::account

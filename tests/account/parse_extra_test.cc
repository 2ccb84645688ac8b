// The account details read from the extra fields of a token answer.

#include "account/parse_extra.h"

#include <gtest/gtest.h>

namespace pellar::account {
namespace {

using nlohmann::json;

// Checks ParseExtra, which builds an Info from a TokenAnswer. It copies the account details from
// the answer's extra JSON and keeps the answer's token, and an expiry text in the extra replaces
// the token's own expiry. Answer wraps an extra object with a token whose expiry defaults to
// 2030-01-01, so a test can see whether that expiry was kept. Members of the wrong JSON type read
// as empty rather than failing.
TokenAnswer Answer(json extra, std::string expiry = "2030-01-01T00:00:00Z") {
  return {OAuthToken{"access", "Bearer", "refresh", std::move(expiry)}, std::move(extra)};
}

TEST(ParseExtraTest, TakesTheDetails) {
  Info info = ParseExtra(Answer({{"userId", "u1"},
                                 {"email", "ann@example.com"},
                                 {"firstName", "Ann"},
                                 {"lastName", "Lee"},
                                 {"fileCloud", {{"token", "ct"}, {"clouds", {"a", 5, "b"}}}},
                                 {"gaParams", {{"cid", "c"}, {"uid", "u"}}}}));
  EXPECT_EQ(info.user_id, "u1");
  EXPECT_EQ(info.email, "ann@example.com");
  EXPECT_EQ(info.first_name, "Ann");
  EXPECT_EQ(info.last_name, "Lee");
  EXPECT_EQ(info.cloud_token, "ct");
  // A non-string element of clouds keeps its place as an empty string: {"a", 5, "b"} gives {"a",
  // "", "b"}.
  EXPECT_EQ(info.servers, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(info.ga_params, (GAParams{"c", "u"}));
  ASSERT_TRUE(info.oauth_token);
  EXPECT_EQ(info.oauth_token->access_token, "access");
  EXPECT_EQ(info.oauth_token->expiry, "2030-01-01T00:00:00Z");
  // Nothing in this extra fills soundcloud, so it stays at its default.
  EXPECT_EQ(info.soundcloud, SoundcloudCredentials{});
}

TEST(ParseExtraTest, MembersOfAnotherKindCountAsAbsent) {
  Info info = ParseExtra(Answer({{"userId", 7},
                                 {"email", {"x"}},
                                 {"fileCloud", "not an object"},
                                 {"gaParams", {{"cid", 1}, {"uid", "u"}}}}));
  EXPECT_EQ(info.user_id, "");
  EXPECT_EQ(info.email, "");
  EXPECT_EQ(info.cloud_token, "");
  EXPECT_TRUE(info.servers.empty());
  // Each member is judged on its own: a numeric cid empties only cid, and uid is still read.
  EXPECT_EQ(info.ga_params, (GAParams{"", "u"}));

  info = ParseExtra(Answer({{"fileCloud", {{"token", "t"}, {"clouds", "a"}}}}));
  EXPECT_EQ(info.cloud_token, "t");
  // A clouds value that is not an array gives no servers, yet the token beside it is still taken.
  EXPECT_TRUE(info.servers.empty());
}

TEST(ParseExtraTest, AnExpiryTextReplacesTheLifetime) {
  struct Case {
    json expiry;
    std::string want;
  } cases[] = {
      {"2023-03-08T15:13:36Z", "2023-03-08T15:13:36Z"},
      {"2023-03-08T15:13:36.123Z", "2023-03-08T15:13:36.123Z"},
      {"2023-03-08 15:13:36", ""},      // unreadable: the token never expires
      {12345, "2030-01-01T00:00:00Z"},  // not a text: the answer's lifetime stays
  };
  for (const Case& c : cases) {
    Info info = ParseExtra(Answer({{"expiry", c.expiry}}));
    // Only a string expiry replaces the lifetime. It is copied as given when it reads as a UTC
    // time, with or without fractional seconds.
    EXPECT_EQ(info.oauth_token->expiry, c.want) << c.expiry.dump();
  }
}

}  // namespace
}  // namespace pellar::account

// The authorization address and the reading of token answers.

#include "account/oauth_client.h"

#include <gtest/gtest.h>

#include "account/sign_in_state.h"
#include "account/token.h"

namespace pellar::account {
namespace {

// Exercises the OAuth client's pure pieces without a server. AuthCodeURL builds the authorization
// address with its query keys in sorted order and its values escaped as form data, and adds
// redirect_uri only when the config has one. OAuthConfig::Check reports the missing setting by
// name. ReadTokenAnswer turns an HTTP status and body into a token whose expiry is counted from a
// given clock, or into an error message. SignInState derives a code challenge from its verifier
// and draws fresh state and verifier pairs.
TEST(OAuthClientTest, AuthorizationAddressSortsItsKeys) {
  OAuthConfig config{.client_id = "id1",
                     .client_secret = "s",
                     .account_service_url = "https://account.example.com"};
  // The state is escaped as form data: '/' becomes %2F, '+' becomes %2B, '=' becomes %3D and the
  // space becomes '+', so a literal plus and a space stay apart.
  EXPECT_EQ(AuthCodeURL(config, "st/+ =", "ch"),
            "https://account.example.com/oauth/authorize?access_type=offline&client_id=id1"
            "&code_challenge=ch&code_challenge_method=S256&response_type=code"
            "&state=st%2F%2B+%3D");
  // Setting a redirect URL adds an escaped redirect_uri, which the key order places between
  // code_challenge_method and response_type.
  config.redirect_url = "http://127.0.0.1:5000";
  EXPECT_EQ(AuthCodeURL(config, "s", "c"),
            "https://account.example.com/oauth/authorize?access_type=offline&client_id=id1"
            "&code_challenge=c&code_challenge_method=S256"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000&response_type=code&state=s");
}

TEST(OAuthClientTest, ChecksItsSettings) {
  OAuthConfig config{.client_id = "id", .client_secret = "", .account_service_url = "https://a"};
  // Check yields a value that is false with a message naming the missing setting, and true once
  // both the id and the secret are non-empty.
  EXPECT_EQ(config.Check().error().message(), "sign-in is not configured: no OAuth client secret");
  config.client_secret = "s";
  EXPECT_TRUE(config.Check());
  config.client_id.clear();
  EXPECT_EQ(config.Check().error().message(), "sign-in is not configured: no OAuth client id");
}

TEST(OAuthClientTest, ReadsTokenAnswers) {
  // A fixed now makes expiries exact: expires_in 3600 from 12:00:00 gives 13:00:00, and "60" gives
  // 12:01:00.
  const auto now = ParseUtcTime("2024-05-01T12:00:00Z").value();
  struct Case {
    long status;
    const char* body;
    const char* error;  // null: success
    // Expected expiry text; empty means the token has no expiry, as when expires_in is missing or
    // 0.
    const char* expiry = "";
  } cases[] = {
      {200, R"({"access_token":"a","token_type":"Bearer","refresh_token":"r","expires_in":3600})",
       nullptr, "2024-05-01T13:00:00Z"},
      {200, R"({"access_token":"a","expires_in":"60"})", nullptr, "2024-05-01T12:01:00Z"},
      {200, R"({"access_token":"a"})", nullptr, ""},
      {200, R"({"access_token":"a","expires_in":0})", nullptr, ""},
      {200, R"({"access_token":"a","expires_in":"soon"})",
       "could not read token answer: bad expires_in"},
      {200, R"({"access_token":"a","expires_in":-5})",
       "could not read token answer: bad expires_in"},
      {200, R"({"access_token":"a","expires_in":1e300})",
       "could not read token answer: bad expires_in"},
      {200, R"({"token_type":"Bearer"})", "server response missing access_token"},
      {200, R"({"access_token":7})", "server response missing access_token"},
      {200, "<html>", "could not read token answer: not a JSON object"},
      {200, "[1]", "could not read token answer: not a JSON object"},
      {400, R"({"error":"invalid_grant","error_description":"revoked"})",
       "could not fetch token: status 400: invalid_grant: revoked"},
      {401, R"({"error":"invalid_client"})", "could not fetch token: status 401: invalid_client"},
      {502, "Bad Gateway", "could not fetch token: status 502"},
  };
  // A number or numeric string is taken as expires_in, while a word, a negative or an out-of-range
  // value is refused. Non-2xx statuses give the status, followed by error and error_description
  // when the body has them.
  for (const Case& c : cases) {
    auto answer = ReadTokenAnswer(c.status, c.body, now);
    if (c.error) {
      ASSERT_FALSE(answer) << c.body;
      EXPECT_EQ(answer.error().message(), c.error);
      continue;
    }
    // The streamed message is built only when the assertion fails, so error() is reached only on a
    // failed answer.
    ASSERT_TRUE(answer) << c.body << ": " << answer.error().message();
    EXPECT_EQ(answer->token.access_token, "a");
    EXPECT_EQ(answer->token.expiry, c.expiry) << c.body;
    // The whole parsed object is kept as extra for the details beyond the token fields.
    EXPECT_TRUE(answer->extra.is_object());
  }
}

TEST(OAuthClientTest, TheCodeChallengeOfRfc7636) {
  // A known verifier must give this exact challenge.
  SignInState s{"state", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"};
  EXPECT_EQ(s.CodeChallenge(), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  auto fresh = SignInState::New();
  ASSERT_TRUE(fresh);
  // New draws a state and a verifier of 43 characters each, and they differ.
  EXPECT_EQ(fresh->state.size(), 43u);
  EXPECT_EQ(fresh->code_verifier.size(), 43u);
  EXPECT_NE(fresh->state, fresh->code_verifier);
}

}  // namespace
}  // namespace pellar::account

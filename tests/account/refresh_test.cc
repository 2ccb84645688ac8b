// Tokens lent to the library sync and refreshed: on expiry with an injected clock, one
// request for many callers, a time limit, and a failure that leaves the user signed out.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <thread>

#include "account/token.h"
#include "account/token_source.h"
#include "account_fixture.h"
#include "testing/eventually.h"

namespace pellar::account::testing {
namespace {

class RefreshTest : public AccountTest {
 protected:
  void SignedIn() {
    Start();
    ASSERT_EQ(SignIn().status, 302);
    ASSERT_TRUE(events_.WaitFor(bus::BusLoggedIn));
  }
};

TEST_F(RefreshTest, RefreshesAnExpiredTokenAndStoresIt) {
  SignedIn();
  auto tokens = account_->Token();
  const std::string first = tokens->Get();
  EXPECT_EQ(first, fake_->last_access_token());
  EXPECT_TRUE(account_->IsAuthorized());

  now_ = now_.load() + std::chrono::seconds(3600);
  EXPECT_FALSE(account_->IsAuthorized());
  EXPECT_EQ(tokens->Get(), first);  // handed out unchecked

  ASSERT_TRUE(tokens->Refresh(first));
  EXPECT_NE(tokens->Get(), first);
  EXPECT_EQ(tokens->Get(), fake_->last_access_token());
  EXPECT_TRUE(account_->IsAuthorized());
  auto stored = OpenSettings()->GetAccountStore().Get();  // as the file has it
  ASSERT_TRUE(stored.oauth_token);
  EXPECT_EQ(stored.oauth_token->access_token, fake_->last_access_token());
  EXPECT_EQ(stored.oauth_token->expiry, FormatUtcTime(now_.load() + std::chrono::seconds(3600)));
  EXPECT_EQ(stored.user_id, "64b7f0c2a1b2c3d4e5f60718");  // the rest kept
}

TEST_F(RefreshTest, ARefreshWithoutANewRefreshTokenKeepsTheOldOne) {
  SignedIn();
  const std::string refresh = store().Get().oauth_token->refresh_token;
  fake_->SetRotateRefreshTokens(false);
  ASSERT_TRUE(account_->Refresh());
  EXPECT_EQ(store().Get().oauth_token->refresh_token, refresh);
  ASSERT_TRUE(account_->Refresh());  // and it still works
  EXPECT_EQ(fake_->token_requests("refresh_token"), 2);
}

TEST_F(RefreshTest, AFailedRefreshLeavesTheUserSignedOut) {
  SignedIn();
  const Info before = store().Get();
  fake_->RevokeRefreshTokens();
  auto refreshed = account_->Refresh();
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().message(),
            "could not refresh the token: could not fetch token: status 400: invalid_grant: "
            "refresh token expired or revoked");
  EXPECT_FALSE(account_->IsAuthorized());
  EXPECT_EQ(store().Get(), before);  // nothing half-stored
  // Signed out silently: the token counts as expired, and a sign-in request starts anew.
  EXPECT_EQ(events_.Count(bus::BusLoggedOut), 1);  // the one of the start
  size_t from = pushes_.size();
  bus_.Publish(bus::BusLoginRequested);
  EXPECT_TRUE(WaitPush("account.loginStart", from));
}

TEST_F(RefreshTest, WithoutARefreshTokenNothingIsAsked) {
  ASSERT_TRUE(store().Set({.user_id = "u", .oauth_token = OAuthToken{"a", "Bearer", "", ""}}));
  Start();
  ASSERT_TRUE(account_->IsAuthorized());
  auto refreshed = account_->Refresh();
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().message(), "could not refresh the token: no refresh token");
  EXPECT_FALSE(account_->IsAuthorized());
  EXPECT_EQ(fake_->token_requests("refresh_token"), 0);
}

TEST_F(RefreshTest, ConcurrentCallersShareOneRequest) {
  SignedIn();
  const std::string old_token = account_->AccessToken();
  fake_->HoldTokenAnswers(true);
  // What each caller saw when its Refresh returned: whether the answer had been let through,
  // and the access token then stored. One record a caller, written by that caller alone (the
  // bits of a std::vector<bool> share words: one caller's write could undo another's).
  struct Seen {
    Status result;
    bool after_answer = false;
    std::string token;
  };
  std::vector<Seen> seen(8);
  std::atomic<bool> answered = false;
  auto refresh = [&](size_t i) {
    seen[i].result = account_->Refresh();
    seen[i].after_answer = answered;
    seen[i].token = account_->AccessToken();
  };
  std::vector<std::thread> callers;
  callers.emplace_back(refresh, 0);
  ASSERT_TRUE(fake_->WaitForHeldRequests(1));
  std::vector<std::atomic<pid_t>> ids(seen.size());
  for (size_t i = 1; i < seen.size(); ++i)
    callers.emplace_back([&, i] {
      ids[i] = ::gettid();
      refresh(i);
    });
  // A caller that waits for the request under way sleeps until it ends, and nothing else puts
  // a caller to sleep on its way there: the lock before the wait is held only for moments, and
  // never by a sleeping holder. Once every later caller sleeps, all of them wait.
  auto asleep = [](pid_t id) {
    if (id == 0) return false;
    std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t name_end = text.rfind(')');
    return name_end != std::string::npos && text.size() > name_end + 2 && text[name_end + 2] == 'S';
  };
  EXPECT_TRUE(pellar::testing::Eventually([&] {
    return std::all_of(ids.begin() + 1, ids.end(), [&](const auto& id) { return asleep(id); });
  })) << "the callers never all waited";
  answered = true;
  fake_->HoldTokenAnswers(false);
  for (auto& t : callers) t.join();
  EXPECT_EQ(fake_->token_requests("refresh_token"), 1);
  EXPECT_TRUE(account_->IsAuthorized());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(seen[i].result) << seen[i].result.error().message();
    EXPECT_TRUE(seen[i].after_answer) << "returned while the refresh was under way";
    EXPECT_EQ(seen[i].token, fake_->last_access_token());
    EXPECT_NE(seen[i].token, old_token);
  }
}

TEST_F(RefreshTest, ARefreshHasATimeLimit) {
  Options options = AccountOptions();
  options.refresh_timeout = 200ms;
  Start(std::move(options));
  ASSERT_EQ(SignIn().status, 302);
  fake_->HoldTokenAnswers(true);
  auto started = std::chrono::steady_clock::now();
  auto refreshed = account_->Refresh();
  fake_->HoldTokenAnswers(false);
  ASSERT_FALSE(refreshed);
  EXPECT_TRUE(refreshed.error().is(ErrorCode::kDeadlineExceeded)) << refreshed.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(account_->IsAuthorized());
}

TEST_F(RefreshTest, AnotherTokenStoredDuringARefreshIsKept) {
  struct Case {
    const char* name;
    bool same_user;
  };
  for (const Case c : {Case{"another account signs in", false}, Case{"the same account", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store().Set(Info{}));
    SignedIn();
    Info signed_in = store().Get();
    Info replacement =
        c.same_user
            ? signed_in
            : Info{.user_id = "another-user", .email = "other@example.com", .first_name = "Other"};
    replacement.oauth_token = OAuthToken{"fresh-access", "Bearer", "fresh-refresh", ""};
    fake_->HoldTokenAnswers(true);
    Status refreshed;
    std::thread caller([&] { refreshed = account_->Refresh(); });
    ASSERT_TRUE(fake_->WaitForHeldRequests(1));
    account_->SetInfo(replacement);
    fake_->HoldTokenAnswers(false);
    caller.join();
    EXPECT_FALSE(refreshed);
    EXPECT_EQ(store().Get(), replacement) << "the old account's refreshed token was stored";
    EXPECT_EQ(account_->AccessToken(), "fresh-access");
    EXPECT_TRUE(account_->IsAuthorized());
    account_.reset();
  }
}

TEST_F(RefreshTest, ASignOutDuringARefreshWins) {
  SignedIn();
  fake_->HoldTokenAnswers(true);
  Status refreshed;
  std::thread caller([&] { refreshed = account_->Refresh(); });
  ASSERT_TRUE(fake_->WaitForHeldRequests(1));
  account_->Logout();
  fake_->HoldTokenAnswers(false);
  caller.join();
  EXPECT_FALSE(refreshed);
  EXPECT_EQ(store().Get(), Info{});
}

}  // namespace
}  // namespace pellar::account::testing

// Signing out: the events and pushes, and no token left in the settings file.

#include "account_fixture.h"

namespace pellar::account::testing {
namespace {

TEST_F(AccountTest, SignOutClearsTheTokensFromTheSettingsFile) {
  Start();
  ASSERT_EQ(SignIn().status, 302);
  ASSERT_TRUE(events_.WaitFor(bus::BusLoggedIn));
  nlohmann::json stored = StoredAccountFile();
  EXPECT_TRUE(stored["OAuthToken"].is_binary());  // sealed, not in the clear
  EXPECT_TRUE(stored["cloudToken"].is_binary());
  const Info signed_in = store().Get();

  size_t from = events_.events.size();
  bus_.Publish(bus::BusLogoutRequested);
  auto out = events_.WaitFor(bus::BusLoggedOut, from);
  ASSERT_TRUE(out);
  EXPECT_EQ(std::any_cast<Info>(out->data), signed_in);
  ASSERT_TRUE(WaitPush("account.loggedOut", 1));

  stored = StoredAccountFile();
  EXPECT_TRUE(stored["OAuthToken"].is_null()) << stored.dump();
  EXPECT_EQ(stored["cloudToken"], "");
  EXPECT_EQ(stored["userId"], "");
  EXPECT_EQ(OpenSettings()->GetAccountStore().Get(), Info{});
  EXPECT_FALSE(account_->IsAuthorized());

  // Signing out again still announces it.
  account_->Logout();
  EXPECT_EQ(events_.Count(bus::BusLoggedOut), 3);
}

}  // namespace
}  // namespace pellar::account::testing

// Requests made in the user's name through the account's authorised client: the token they
// carry is renewed before a request when it expires within the validity margin, and once
// after a 401, with one more try.

#include <set>

#include "account/authorized_client.h"
#include "account_fixture.h"
#include "fakes/http_server.h"
#include "lib/thread/mutex.h"

namespace pellar::account::testing {
namespace {

// A service in the user's name that takes only the tokens it is told are current.
class TokenCheckingService {
 public:
  TokenCheckingService() {
    auto server = fakes::HttpServer::Start();
    EXPECT_TRUE(server);
    server_ = std::move(*server);
    server_->Handle([this](const fakes::HttpRequest& request) {
      thread::MutexLock lock(mutex_);
      const std::string token = request.Header("X-Token");
      seen_.push_back(token);
      if (request.Header("Authorization") != "Bearer " + token || !current_.contains(token))
        return fakes::HttpReply{.status = 401, .body = "refused"};
      return fakes::HttpReply{.body = "taken"};
    });
  }
  ~TokenCheckingService() { server_->Stop(); }

  void Take(const std::string& token) {
    thread::MutexLock lock(mutex_);
    current_.insert(token);
  }
  void Forget() {
    thread::MutexLock lock(mutex_);
    current_.clear();
  }
  std::vector<std::string> seen() {
    thread::MutexLock lock(mutex_);
    return seen_;
  }
  std::string url() const { return server_->url(); }

 private:
  std::unique_ptr<fakes::HttpServer> server_;
  thread::Mutex mutex_;
  std::set<std::string> current_ GUARDED_BY(mutex_);
  std::vector<std::string> seen_ GUARDED_BY(mutex_);
};

class HttpClientTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    Start();
    ASSERT_EQ(SignIn().status, 302);
    ASSERT_TRUE(events_.WaitFor(bus::BusLoggedIn));
    first_ = fake_->last_access_token();
  }

  Result<curl::Response> Send(const AuthorizedClient& http) {
    return http.Do(Context::Background(), [&](const std::string& token) {
      return curl::Request{.url = service_.url(), .headers = {{"X-Token", token}}};
    });
  }

  TokenCheckingService service_;
  std::string first_;
};

TEST_F(HttpClientTest, AValidTokenGoesAsItIs) {
  service_.Take(first_);
  auto reply = Send(*account_->HttpClient());
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(service_.seen(), std::vector<std::string>{first_});
  EXPECT_EQ(fake_->token_requests("refresh_token"), 0);
}

TEST_F(HttpClientTest, ATokenExpiringWithinTheMarginIsRenewedBeforeTheRequest) {
  auto http = account_->HttpClient();  // made while the token was valid
  now_ = now_.load() + std::chrono::seconds(3600 - 5);
  EXPECT_FALSE(account_->IsAuthorized());
  fake_->SetExpiresIn(std::chrono::seconds(3600));
  auto reply = http->Do(Context::Background(), [&](const std::string& token) {
    service_.Take(token);  // whatever it carries: no 401 asks for the renewal
    return curl::Request{.url = service_.url(), .headers = {{"X-Token", token}}};
  });
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(fake_->token_requests("refresh_token"), 1);
  const std::string renewed = fake_->last_access_token();
  EXPECT_NE(renewed, first_);
  EXPECT_EQ(service_.seen(), std::vector<std::string>{renewed});
  EXPECT_TRUE(account_->IsAuthorized()) << "the renewed token is stored";
  EXPECT_EQ(store().Get().oauth_token->access_token, renewed);
}

TEST_F(HttpClientTest, A401RenewsOnceAndTriesOnceMore) {
  auto http = account_->HttpClient();
  // Refused, then taken with the renewed token.
  auto reply = http->Do(Context::Background(), [&](const std::string& token) {
    if (token != first_) service_.Take(token);
    return curl::Request{.url = service_.url(), .headers = {{"X-Token", token}}};
  });
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(fake_->token_requests("refresh_token"), 1);
  EXPECT_EQ(service_.seen(), (std::vector<std::string>{first_, fake_->last_access_token()}));

  // Refused whatever it carries: one renewal, one more try, and the refusal comes back.
  service_.Forget();
  reply = Send(*http);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(reply->body, "refused");
  EXPECT_EQ(fake_->token_requests("refresh_token"), 2);
  EXPECT_EQ(service_.seen().size(), 4u);
}

TEST_F(HttpClientTest, AFailedRenewalBeforeTheRequestSendsNothing) {
  now_ = now_.load() + std::chrono::seconds(3600);
  fake_->RevokeRefreshTokens();
  auto reply = Send(*account_->HttpClient());
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().message().find("could not authorize the request: could not refresh"),
            std::string::npos)
      << reply.error().message();
  EXPECT_TRUE(service_.seen().empty());
}

TEST_F(HttpClientTest, SignedOutTheRequestGoesWithoutAToken) {
  account_->Logout();
  auto reply = Send(*account_->HttpClient());
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(service_.seen(), std::vector<std::string>{""});
  EXPECT_EQ(fake_->token_requests("refresh_token"), 0) << "nothing to renew";
}

}  // namespace
}  // namespace pellar::account::testing

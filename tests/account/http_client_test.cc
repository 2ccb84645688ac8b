// Requests made in the user's name through the account's authorised client: the token they
// carry is renewed before a request when it expires within the validity margin, and once
// after a 401, with one more try.

#include <algorithm>
#include <optional>
#include <set>
#include <thread>

#include "account_fixture.h"
#include "fakes/http_server.h"
#include "interfaces/authorized_client.h"
#include "lib/thread/mutex.h"
#include "testing/eventually.h"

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
      seen_changed_.NotifyAll();
      if (request.Header("Authorization") != "Bearer " + token || !current_.contains(token)) {
        // Held refusals wait for their turn (or for the test's end).
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (refusals_let_out_ == 0 && seen_changed_.WaitUntil(mutex_, until)) {
        }
        if (refusals_let_out_ > 0) --refusals_let_out_;
        return fakes::HttpReply{.status = 401, .body = "refused"};
      }
      return fakes::HttpReply{.body = "taken"};
    });
  }
  ~TokenCheckingService() {
    LetOutRefusals(-1);
    server_->Stop();
  }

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
  // Refusals wait until let out: none from now on, `count` more, or (-1) all.
  void LetOutRefusals(int count) {
    thread::MutexLock lock(mutex_);
    refusals_let_out_ = count;
    seen_changed_.NotifyAll();
  }
  // Waits until `count` requests carried `token`.
  bool WaitForSeen(const std::string& token, size_t count) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    thread::MutexLock lock(mutex_);
    for (bool waiting = true;; waiting = seen_changed_.WaitUntil(mutex_, until)) {
      if (static_cast<size_t>(std::ranges::count(seen_, token)) >= count) return true;
      if (!waiting) return false;
    }
  }
  std::string url() const { return server_->url(); }

 private:
  std::unique_ptr<fakes::HttpServer> server_;
  thread::Mutex mutex_;
  std::set<std::string> current_ GUARDED_BY(mutex_);
  std::vector<std::string> seen_ GUARDED_BY(mutex_);
  thread::CondVar seen_changed_;
  int refusals_let_out_ GUARDED_BY(mutex_) = -1;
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

  Result<curl::Response> Send(const interfaces::AuthorizedClient& http) {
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

// Fifty requests refused with one token renew it once: those refused while the renewal is
// under way wait for it, and those refused after it take the token it stored.
TEST_F(HttpClientTest, ConcurrentRefusalsOfOneTokenShareOneRenewal) {
  constexpr int kRequests = 50;
  auto http = account_->HttpClient();
  service_.LetOutRefusals(0);
  fake_->HoldTokenAnswers(true);
  std::vector<std::optional<int>> statuses(kRequests);
  std::vector<std::thread> requests;
  for (int i = 0; i < kRequests; ++i)
    requests.emplace_back([&, i] {
      auto reply = http->Do(Context::Background(), [&](const std::string& token) {
        if (token != first_) service_.Take(token);
        return curl::Request{.url = service_.url(), .headers = {{"X-Token", token}}};
      });
      if (reply) statuses[i] = reply->status;
    });
  ASSERT_TRUE(service_.WaitForSeen(first_, kRequests));  // every one is on its way with it
  // Half are refused while the renewal is held at the account service...
  service_.LetOutRefusals(kRequests / 2);
  EXPECT_TRUE(fake_->WaitForHeldRequests(1));
  fake_->HoldTokenAnswers(false);
  const std::string renewed = [&] {
    EXPECT_TRUE(
        pellar::testing::Eventually([&] { return fake_->last_access_token() != first_; }, 30s));
    return fake_->last_access_token();
  }();
  ASSERT_TRUE(service_.WaitForSeen(renewed, kRequests / 2));
  // ... and the other half once it is stored.
  service_.LetOutRefusals(-1);
  for (auto& request : requests) request.join();

  EXPECT_EQ(fake_->token_requests("refresh_token"), 1);
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(statuses[i], 200) << i;
  const auto seen = service_.seen();
  EXPECT_EQ(std::ranges::count(seen, first_), kRequests);
  EXPECT_EQ(std::ranges::count(seen, renewed), kRequests);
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

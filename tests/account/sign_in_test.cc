// Signing in against the stand-in account service: the pushes and events in their order, the
// callback's answers and refusals, and what is stored.

#include "account_fixture.h"
#include "fakes/http_server.h"

namespace pellar::account::testing {
namespace {

using nlohmann::json;

// Drives the whole sign-in through AccountTest. Start creates the account, RequestSignIn returns
// the authorization address, Authorize turns it into the callback address, and Callback sends that
// address to the account's local callback server. The server answers with a redirect, a small page
// or an image. Bus events and interface pushes are recorded, so a test can wait for one by kind,
// counting from a given index. InfoOf reads the Info carried by an event, and QueryValue reads a
// query value from an address.
Info InfoOf(const bus::EventPtr& event) {
  // A null event, or one whose data holds no Info, gives an empty Info, so a comparison with
  // Info{} covers both.
  const Info* info = event ? std::any_cast<Info>(&event->data) : nullptr;
  return info ? *info : Info{};
}

// The query value of `key` in an address.
std::string QueryValue(const std::string& address, const std::string& key) {
  // The value runs from after "key=" to the next '&' or to the end. For "a=1&b=22" and key b, at
  // is 4, end is npos and substr starts at 6, giving "22". For key a, at is 0 and end is 3, which
  // gives a length of 1 and the value "1".
  auto at = address.find(key + "=");
  // A missing key gives an empty string.
  if (at == std::string::npos) return "";
  auto end = address.find('&', at);
  return address.substr(at + key.size() + 1,
                        end == std::string::npos ? end : end - at - key.size() - 1);
}

TEST_F(AccountTest, AStartWithoutATokenAnnouncesTheSignOut) {
  Start();
  // With nothing stored, the start itself publishes BusLoggedOut with an empty Info and pushes
  // account.loggedOut with no data.
  auto out = events_.WaitFor(bus::BusLoggedOut);
  ASSERT_TRUE(out);
  EXPECT_EQ(InfoOf(out), Info{});
  auto push = WaitPush("account.loggedOut");
  ASSERT_TRUE(push);
  EXPECT_FALSE(push->data);  // no data at all
}

TEST_F(AccountTest, SignsInThroughTheCallbackAndAnnouncesIt) {
  Account& account = Start();
  std::string address = RequestSignIn();
  // The address starts with the service's authorize path, and the sorted keys put access_type
  // first.
  EXPECT_TRUE(address.starts_with(fake_->url() + "/oauth/authorize?access_type=offline&client_id="))
      << address;
  // Once a sign-in is requested, the callback server listens on the loopback address, and
  // RedirectURL names it.
  ASSERT_FALSE(account.RedirectURL().empty());
  EXPECT_TRUE(account.RedirectURL().starts_with("http://127.0.0.1:"));
  EXPECT_NE(address.find("&redirect_uri=" + QueryValue(address, "redirect_uri")),
            std::string::npos);
  EXPECT_EQ(QueryValue(address, "code_challenge_method"), "S256");

  // A good callback answers 302 to the web interface.
  curl::Response answer = Callback(Authorize(address));
  EXPECT_EQ(answer.status, 302) << answer.body;
  EXPECT_EQ(answer.Header("Location"), kWebInterface);

  // The login event carries the Info built from the token answer and its extra details, and the
  // store holds the same Info.
  auto in = events_.WaitFor(bus::BusLoggedIn);
  ASSERT_TRUE(in);
  Info info = InfoOf(in);
  EXPECT_EQ(info.user_id, "64b7f0c2a1b2c3d4e5f60718");
  EXPECT_EQ(info.cloud_token, "storage-token-1");
  EXPECT_EQ(info.servers, (std::vector<std::string>{"s1.example.com", "s2.example.com"}));
  EXPECT_EQ(info.ga_params, (GAParams{"555.777", "u-42"}));
  ASSERT_TRUE(info.oauth_token);
  EXPECT_EQ(info.oauth_token->access_token, fake_->last_access_token());
  EXPECT_EQ(store().Get(), info);
  EXPECT_TRUE(account.IsAuthorized());

  auto pushed = WaitPush("account.loggedIn");
  ASSERT_TRUE(pushed && pushed->data);
  // The interface push carries only the email and the names, not ids, tokens or storage details.
  EXPECT_EQ(*pushed->data,
            (json{{"email", "ann@example.com"}, {"firstName", "Ann"}, {"lastName", "Lee"}}));

  // While the token is valid each request for a sign-in announces it again, without a new
  // sign-in.
  size_t pushes = pushes_.size();
  // While the token is valid, BusLoginRequested publishes BusLoggedIn again and pushes
  // account.loggedIn, with no second code exchange.
  bus_.Publish(bus::BusLoginRequested);
  ASSERT_TRUE(WaitPush("account.loggedIn", pushes));
  EXPECT_EQ(pushes_.size(), pushes + 1);  // no new "account.loginStart"
  EXPECT_EQ(events_.Count(bus::BusLoggedIn), 2);
  EXPECT_EQ(fake_->token_requests("authorization_code"), 1);
}

TEST_F(AccountTest, AStartWithAValidTokenWaitsForTheInterface) {
  // An empty expiry means the token never expires, so it is valid at the start.
  Info stored{.user_id = "u", .oauth_token = OAuthToken{"a", "Bearer", "r", ""}};
  ASSERT_TRUE(store().Set(stored));
  Start();
  // A valid token at the start pushes nothing; announcements wait for requests from the interface.
  EXPECT_EQ(pushes_.size(), 0u);
  bus_.Publish(bus::BusLoginRequested);
  bus_.Publish(bus::BusLoginRequested);
  // Each request was announced; nothing at the start itself.
  ASSERT_TRUE(WaitPush("account.loggedIn", 1));
  // Two requests give two BusLoggedIn events and no sign-out.
  EXPECT_EQ(events_.Count(bus::BusLoggedIn), 2);
  EXPECT_EQ(events_.Count(bus::BusLoggedOut), 0);
  EXPECT_EQ(InfoOf(events_.WaitFor(bus::BusLoggedIn)), stored);
}

// A kept sign-in resumed in a later run is announced at once, with the storage details it
// kept, and reads its storage token and hosts again in the background, once: they may have
// moved since the sign-in. The storage hears of the new ones when the answer comes; an account
// service that does not answer leaves the kept ones, and the user signed in.
TEST_F(AccountTest, AResumedSignInIsAnnouncedAtOnceAndTakesTheStorageHostsOfNowLater) {
  Start();
  SignIn();
  ASSERT_TRUE(events_.WaitFor(bus::BusLoggedIn));
  const Info signed_in = store().Get();
  ASSERT_EQ(signed_in.servers, (std::vector<std::string>{"s1.example.com", "s2.example.com"}));
  // After the sign-in, the service's details change to a new storage token and a single host.
  json details = fakes::FakeAccountService::DefaultDetails();
  details["fileCloud"] = {{"token", "storage-token-2"}, {"clouds", {"s3.example.com"}}};
  fake_->SetDetails(details);

  struct Case {
    const char* name;
    bool answers;
    std::vector<std::string> servers;
    std::string cloud_token;
  } cases[] = {
      {"the service down", false, signed_in.servers, signed_in.cloud_token},
      {"the service up", true, {"s3.example.com"}, "storage-token-2"},
  };
  for (const Case& c : cases) {
    // Resetting account_ ends the run, and Start then finds the kept sign-in in the store.
    account_.reset();  // the next run
    // A one-time 503 makes the background read fail in the service-down case.
    if (!c.answers) fake_->server().Inject({.status = 503, .body = "down", .times = 1});
    // Held token answers keep the background request open, which shows that the announcements do
    // not wait for it.
    fake_->HoldTokenAnswers(true);
    const size_t asked = fake_->server().requests().size();
    const size_t from = events_.events.size();
    Recorder<Info> storage;
    Start().SetStorageDetails([&storage](const Info& info) { storage.Add(info); });
    bus_.Publish(bus::BusLoginRequested);
    bus_.Publish(bus::BusLoginRequested);
    // Both announced while the account service holds its answer.
    bus::EventPtr first = events_.WaitFor(bus::BusLoggedIn, from);
    ASSERT_TRUE(first) << c.name;
    ASSERT_TRUE(events_.WaitFor(bus::BusLoggedIn, from + 1)) << c.name;
    EXPECT_EQ(InfoOf(first).servers, signed_in.servers) << c.name;
    // SetStorageDetails receives the kept details before each announcement.
    ASSERT_GE(storage.size(), 2u) << c.name << ": handed before each announcement";
    EXPECT_EQ(storage.items()[0].servers, signed_in.servers) << c.name;
    if (c.answers) {
      // In the service-up case, this waits until the request is actually held before releasing it.
      ASSERT_TRUE(fake_->WaitForHeldRequests(1)) << c.name;
    }
    fake_->HoldTokenAnswers(false);

    // Searches from the first Info handed over for one with the expected hosts; in the down case
    // the kept hosts already match.
    auto renewed = storage.WaitFor([&](const Info& info) { return info.servers == c.servers; }, 0);
    ASSERT_TRUE(renewed) << c.name;
    EXPECT_EQ(renewed->cloud_token, c.cloud_token) << c.name;
    ASSERT_TRUE(pellar::testing::Eventually([&] { return store().Get().servers == c.servers; }))
        << c.name;
    EXPECT_TRUE(pellar::testing::Eventually([&] {
      return fake_->server().requests().size() == asked + 1;
    })) << c.name;
    EXPECT_TRUE(account_->IsAuthorized()) << c.name;
    // Ending the run stops its background work, so a run asks the service only once.
    account_.reset();  // ends the refresh of the resume
    EXPECT_EQ(fake_->server().requests().size(), asked + 1) << c.name << ": once a run";
    if (!c.answers) {
      EXPECT_EQ(storage.size(), 2u) << c.name << ": nothing new to hand";
    }
    // Faults are cleared so the next case starts with a service that answers.
    fake_->server().ClearFaults();
  }
}

TEST_F(AccountTest, TheCallbackAnswersAnImageWhenAskedForGif) {
  Start();
  struct Case {
    const char* format;
    bool image;
  } cases[] = {{"gif", true}, {"GIF", false}, {"png", false}};
  for (const Case& c : cases) {
    account_->Logout();  // else the next request is answered with the valid token
    // The format is matched case-sensitively: only "gif" gets an image, and "GIF" or "png" get the
    // redirect.
    curl::Response answer = Callback(Authorize(RequestSignIn()) + "&format=" + c.format);
    if (c.image) {
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.Header("Content-Type"), "image/gif");
      // The image is a fixed 42-byte body starting with the GIF89a signature.
      EXPECT_EQ(answer.body.size(), 42u);
      EXPECT_TRUE(answer.body.starts_with("GIF89a"));
    } else {
      EXPECT_EQ(answer.status, 302) << c.format;
    }
  }
}

TEST_F(AccountTest, TheCallbackRefusesMissingCodesAndStrangeOrUsedStates) {
  Account& account = Start();
  std::string callback = Authorize(RequestSignIn());
  const std::string base = account.RedirectURL();
  const std::string code = QueryValue(callback, "code");

  struct Case {
    std::string address;
    long status;
    const char* page;
  } refused[] = {
      {base + "/favicon.ico", 200, "Missing authorization code"},
      {base + "/?state=" + QueryValue(callback, "state"), 200, "Missing authorization code"},
      {base + "/?code=" + code, 400, "expired or was not started here"},
      {base + "/?code=" + code + "&state=guess", 400, "expired or was not started here"},
  };
  // Without a code the callback shows a 200 page, even on another path such as /favicon.ico. A
  // code whose state is missing or unknown gets a 400, and none of these reaches the service.
  for (const Case& c : refused) {
    curl::Response answer = Callback(c.address);
    EXPECT_EQ(answer.status, c.status) << c.address;
    EXPECT_NE(answer.body.find(c.page), std::string::npos) << answer.body;
  }
  EXPECT_EQ(fake_->token_requests("authorization_code"), 0);

  // The matching callback exchanges its code once.
  EXPECT_EQ(Callback(callback).status, 302);
  // The state is used up.
  EXPECT_EQ(Callback(callback).status, 400);
  EXPECT_EQ(fake_->token_requests("authorization_code"), 1);
}

TEST_F(AccountTest, ASecondSignInKeepsTheServerAndTakesOnlyItsOwnState) {
  Account& account = Start();
  std::string first = Authorize(RequestSignIn());
  const std::string redirect = account.RedirectURL();
  // A second request keeps the running server and its address but replaces the pending state, so
  // the first callback is refused.
  std::string second = Authorize(RequestSignIn());
  EXPECT_EQ(account.RedirectURL(), redirect);
  EXPECT_EQ(Callback(first).status, 400);
  EXPECT_EQ(Callback(second).status, 302);
  EXPECT_TRUE(events_.WaitFor(bus::BusLoggedIn));
}

TEST_F(AccountTest, AFailedExchangeShowsTheEscapedErrorAndStoresNothing) {
  Start();
  std::string callback = Authorize(RequestSignIn());
  // The service's error text is HTML-escaped in the error page, which comes with status 200.
  fake_->server().Inject({.kind = fakes::HttpFault::Kind::kStatus,
                          .status = 400,
                          .headers = {{"Content-Type", "application/json"}},
                          .body = R"({"error":"<script>alert(1)</script>"})",
                          .times = 1});
  curl::Response answer = Callback(callback);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body,
            "<h1 style='color:#f33'>Code exchange error: could not fetch token: status 400: "
            "&lt;script&gt;alert(1)&lt;/script&gt;</h1>");
  EXPECT_EQ(store().Get(), Info{});
  // The sign-in is still under way: its callback again signs in, and then its state is used.
  EXPECT_EQ(Callback(callback).status, 302);
  EXPECT_TRUE(events_.WaitFor(bus::BusLoggedIn));
  EXPECT_EQ(Callback(callback).status, 400);
}

TEST_F(AccountTest, BadAnswersOfTheServiceStoreNothing) {
  Start();
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* page;
  } cases[] = {
      {"not JSON", [&] { fake_->server().Inject({.status = 200, .body = "<html>", .times = 1}); },
       "could not read token answer: not a JSON object"},
      {"no access token",
       [&] {
         fake_->server().Inject({.status = 200, .body = R"({"token_type":"Bearer"})", .times = 1});
       },
       "server response missing access_token"},
      {"no user id",
       [&] {
         // Without userId the exchange succeeds, but the sign-in is refused with its own message.
         json details = fakes::FakeAccountService::DefaultDetails();
         details.erase("userId");
         fake_->SetDetails(details);
       },
       "the account service sent no user id"},
  };
  for (const Case& c : cases) {
    std::string callback = Authorize(RequestSignIn());
    c.prepare();
    curl::Response answer = Callback(callback);
    EXPECT_NE(answer.body.find(c.page), std::string::npos) << c.name << ": " << answer.body;
    // Each bad answer leaves the store empty.
    EXPECT_EQ(store().Get(), Info{}) << c.name;
    fake_->server().ClearFaults();
  }
  EXPECT_EQ(events_.Count(bus::BusLoggedIn), 0);
}

TEST_F(AccountTest, ATokenThatIsNotValidIsStoredButNotAnnounced) {
  Start();
  fake_->SetExpiresIn(5s);  // inside the 10-second margin
  // The callback still redirects and the token is stored with its details, but IsAuthorized is
  // false and no BusLoggedIn is published.
  EXPECT_EQ(SignIn().status, 302);
  auto info = store().Get();
  ASSERT_TRUE(info.oauth_token);
  EXPECT_EQ(info.user_id, "64b7f0c2a1b2c3d4e5f60718");
  EXPECT_FALSE(account_->IsAuthorized());
  EXPECT_EQ(events_.Count(bus::BusLoggedIn), 0);
}

TEST_F(AccountTest, SignInIsRefusedCleanlyWithoutItsSettings) {
  Options options = AccountOptions();
  // Without a secret, Check fails, so a sign-in request pushes info.error with Check's message,
  // and no callback server starts.
  options.oauth.client_secret.clear();
  Start(std::move(options));
  bus_.Publish(bus::BusLoginRequested);
  auto error = WaitPush("info.error");
  ASSERT_TRUE(error && error->data);
  EXPECT_EQ(*error->data, "sign-in is not configured: no OAuth client secret");
  EXPECT_TRUE(account_->RedirectURL().empty());
}

TEST_F(AccountTest, TheCallbackServerIsTriedAgainAfterAFailureToListen) {
  // RefusingPort holds a port on which the callback server cannot listen; dropping it frees the
  // port.
  auto refusing = fakes::RefusingPort::Open();
  ASSERT_TRUE(refusing);
  std::optional<fakes::RefusingPort> taken(std::move(*refusing));
  const uint16_t port = taken->port();
  Options options = AccountOptions();
  options.callback_port = port;
  Account& account = Start(std::move(options));
  account.Login();  // cannot listen: logged, nothing pushed
  EXPECT_TRUE(account.RedirectURL().empty());
  EXPECT_EQ(pushes_.size(), 1u);  // only the "account.loggedOut" of the start
  taken.reset();
  // A failed listen leaves no server behind, so the next Login tries the same configured port
  // again.
  account.Login();
  EXPECT_EQ(account.RedirectURL(), "http://127.0.0.1:" + std::to_string(port));
  auto start = WaitPush("account.loginStart");
  ASSERT_TRUE(start);
}

}  // namespace
}  // namespace pellar::account::testing

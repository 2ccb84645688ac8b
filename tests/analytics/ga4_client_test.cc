// The measurement-protocol client against the stand-in endpoint over TLS.

#include "ga4/client.h"

#include <gtest/gtest.h>

#include "fakes/http_server.h"
#include "fakes/measurement_service.h"
#include "fakes/test_certificates.h"
#include "testing/eventually.h"

namespace pellar::ga4 {
namespace {

constexpr const char* kId = "G-ABCDEF1234";
constexpr const char* kSecret = "AbCdEfGhIjKlMnOpQrSt_-";

class Ga4ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = fakes::FakeMeasurementService::Start();
    ASSERT_TRUE(fake) << fake.error().message();
    fake_ = std::move(*fake);
  }
  ClientOptions Options(std::string host = "") {
    // The request's whole time: a TLS handshake under the sanitizers on a loaded machine.
    return {.host = host.empty() ? fake_->host() : host,
            .timeout = pellar::testing::kPatience,
            .http = &http_};
  }
  std::unique_ptr<Client> NewClient() { return Client::New(kId, kSecret, Options()).value(); }

  const curl::Client http_{{.ca_pem = fakes::SharedTestCertificates().ca_pem,
                            .connect_timeout = pellar::testing::kPatience}};
  std::unique_ptr<fakes::FakeMeasurementService> fake_;
};

TEST_F(Ga4ClientTest, RefusesBadSettings) {
  struct Case {
    const char* id;
    const char* secret;
    const char* error;
  } cases[] = {
      {"UA-1234567", kSecret,
       "invalid measurement id: UA-1234567, a valid measurement id must have the prefix \"G-\""},
      {"g-ABCDEF1234", kSecret,
       "invalid measurement id: g-ABCDEF1234, a valid measurement id must have the prefix \"G-\""},
      {"", kSecret, "invalid measurement id: , a valid measurement id must have the prefix \"G-\""},
      {kId, "", "can't create client with empty api secret"},
  };
  for (const Case& c : cases) {
    auto client = Client::New(c.id, c.secret, Options());
    ASSERT_FALSE(client) << c.id;
    EXPECT_EQ(client.error().message(), c.error);
  }
  auto unconnected = Client::New(kId, kSecret, {.host = fake_->host()});
  ASSERT_FALSE(unconnected);
  EXPECT_EQ(unconnected.error().message(), "can't create client without an HTTP client");
}

TEST_F(Ga4ClientTest, PostsThePayloadWithItsKeysInOrder) {
  Payload payload{
      .client_id = "c1",
      .user_id = "u1",
      .events = {{"logged_in", {{"platform", "windows"}, {"arch", "amd64"}}}, {"bare", {}}},
      .user_properties = {{"tier", {"gold"}}},
      .validation_behavior = "ENFORCE_RECOMMENDATIONS"};
  ASSERT_TRUE(NewClient()->Send(payload));
  ASSERT_EQ(fake_->hits().size(), 1u);
  fakes::MeasurementHit hit = fake_->hits()[0];
  EXPECT_EQ(hit.path, "/mp/collect");
  EXPECT_EQ(hit.measurement_id, kId);
  EXPECT_EQ(hit.api_secret, kSecret);
  EXPECT_EQ(hit.content_type, "application/json");
  EXPECT_EQ(hit.body, R"({"clientId":"c1","userId":"u1","events":[{"name":"logged_in","params":)"
                      R"({"arch":"amd64","platform":"windows"}},{"name":"bare"}],)"
                      R"("userProperties":{"tier":{"value":"gold"}},"nonPersonalizedAds":false,)"
                      R"("validationBehavior":"ENFORCE_RECOMMENDATIONS"})");

  ASSERT_TRUE(NewClient()->Send({.events = {{"e", {}}}}));
  EXPECT_EQ(fake_->hits()[1].body,
            R"({"clientId":"","userId":"","events":[{"name":"e"}],"nonPersonalizedAds":false})");
}

TEST_F(Ga4ClientTest, TheDebugModeUsesTheValidationPath) {
  auto client = NewClient();
  client->DebugMode(true);
  ASSERT_TRUE(client->Send({.events = {{"e", {}}}}));
  EXPECT_EQ(fake_->hits().at(0).path, "/debug/mp/collect");
}

TEST_F(Ga4ClientTest, StatusesOutside2xxAreErrors) {
  struct Case {
    int status;
    const char* error;  // null: success
  } cases[] = {
      {200, nullptr},
      {204, nullptr},
      {302, "unexpected response status code: 302, expect: 2XX"},
      {400, "unexpected response status code: 400, expect: 2XX"},
      {500, "unexpected response status code: 500, expect: 2XX"},
  };
  auto client = NewClient();
  for (const Case& c : cases) {
    fake_->SetStatus(c.status);
    auto sent = client->Send({.events = {{"e", {}}}});
    if (!c.error) {
      EXPECT_TRUE(sent) << c.status << ": " << sent.error().message();
    } else {
      ASSERT_FALSE(sent) << c.status;
      EXPECT_EQ(sent.error().message(), c.error);
    }
  }
}

TEST_F(Ga4ClientTest, ATransportFailureNeverShowsTheSecret) {
  auto refusing = fakes::RefusingPort::Open();
  ASSERT_TRUE(refusing);
  auto client = Client::New(kId, kSecret, Options(refusing->host())).value();
  auto sent = client->Send({.events = {{"e", {}}}});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message().find(kSecret), std::string::npos) << sent.error().message();
}

}  // namespace
}  // namespace pellar::ga4

// The analytics subscriber: the event each bus event becomes, as the endpoint receives it.

#include "analytics/client.h"

#include <gtest/gtest.h>

#include "fakes/measurement_service.h"
#include "fakes/test_certificates.h"
#include "lib/thread/mutex.h"
#include "testing/eventually.h"

namespace pellar::analytics {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class MemoryStore : public account::Store {
 public:
  account::Info Get() override {
    thread::MutexLock lock(mutex_);
    return info_;
  }
  Status Set(const account::Info& info) override {
    thread::MutexLock lock(mutex_);
    info_ = info;
    return {};
  }

 private:
  thread::Mutex mutex_;
  account::Info info_ GUARDED_BY(mutex_);
};

class SubscriberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = fakes::FakeMeasurementService::Start();
    ASSERT_TRUE(fake) << fake.error().message();
    fake_ = std::move(*fake);
    client_ = Client::New(Valid(), store_, {.bus = &bus_, .app_version = "0.9.31"});
  }
  Settings Valid() {
    return {.measurement_id = "G-ABCDEF1234",
            .api_secret = "secret",
            .ga = {.host = fake_->host(), .timeout = pellar::testing::kPatience, .http = &http_}};
  }
  // The body of the `n`-th hit (from 1).
  json Hit(size_t n) {
    EXPECT_TRUE(fake_->WaitForHits(n));
    auto hits = fake_->hits();
    return hits.size() >= n ? json::parse(hits[n - 1].body) : json();
  }

  const curl::Client http_{{.ca_pem = fakes::SharedTestCertificates().ca_pem,
                            .connect_timeout = pellar::testing::kPatience}};
  std::unique_ptr<fakes::FakeMeasurementService> fake_;
  MemoryStore store_;
  bus::Bus bus_;
  std::unique_ptr<Client> client_;
};

const json kCommon = {{"appVersion", "0.9.31"}, {"arch", "amd64"}, {"platform", "windows"}};

TEST_F(SubscriberTest, ReportsEachEventInOrder) {
  account::Info signed_in{.user_id = "u", .ga_params = {"cid-1", "uid-1"}};
  ASSERT_TRUE(store_.Set(signed_in));
  bus_.Publish(bus::BusLoggedIn, signed_in);
  bus_.Publish(bus::BusUploadSucceeded);
  bus_.Publish(bus::BusUploadFailed, Error("could not upload a.flac: too large"));
  bus_.Publish(bus::BusUploadFailed);
  ASSERT_TRUE(fake_->WaitForHits(4));
  ASSERT_TRUE(store_.Set({}));
  bus_.Publish(bus::BusLoggedOut, signed_in);        // the account as it was
  bus_.Publish(bus::BusLoggedOut, account::Info{});  // nobody was signed in

  struct Want {
    json ids;
    json event;
  } wants[] = {
      {{"cid-1", "uid-1"}, {{"name", "logged_in"}, {"params", kCommon}}},
      {{"cid-1", "uid-1"}, {{"name", "upload_success"}, {"params", kCommon}}},
      {{"cid-1", "uid-1"},
       {{"name", "upload_error"}, {"params", {{"error", "could not upload a.flac: too large"}}}}},
      {{"cid-1", "uid-1"}, {{"name", "upload_error"}}},
      {{"cid-1", "uid-1"}, {{"name", "logged_out"}, {"params", kCommon}}},
      {{"", ""}, {{"name", "logged_out"}, {"params", kCommon}}},
  };
  for (size_t i = 0; i < std::size(wants); ++i) {
    json body = Hit(i + 1);
    EXPECT_EQ(json::array({body["clientId"], body["userId"]}), wants[i].ids) << i;
    EXPECT_EQ(body["events"], json::array({wants[i].event})) << i;
    EXPECT_EQ(body["nonPersonalizedAds"], false);
  }
}

TEST_F(SubscriberTest, WithoutSettingsNothingIsSent) {
  client_.reset();
  Settings missing = Valid();
  missing.api_secret.clear();
  client_ = Client::New(missing, store_, {.bus = &bus_});
  bus_.Publish(bus::BusLoggedIn, account::Info{});
  client_.reset();  // handles what was received
  EXPECT_TRUE(fake_->hits().empty());
}

TEST_F(SubscriberTest, AFailedSendIsOnlyLogged) {
  fake_->SetStatus(500);
  bus_.Publish(bus::BusLoggedIn, account::Info{});
  fake_->WaitForHits(1);
  fake_->SetStatus(204);
  bus_.Publish(bus::BusLoggedOut, account::Info{});
  EXPECT_EQ(Hit(2)["events"][0]["name"], "logged_out");
}

}  // namespace
}  // namespace pellar::analytics

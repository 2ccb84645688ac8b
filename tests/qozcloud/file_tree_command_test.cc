// "library.fileTree" as the interface reaches it: a WebSocket server over the library's
// commands, the storage client behind them and the storage stand-in behind that.

#include <gtest/gtest.h>

#include "db/library/ws_fixture.h"
#include "fakes/storage_service.h"
#include "fakes/test_certificates.h"
#include "lib/bus/bus.h"
#include "qozcloud/account_follower.h"
#include "qozcloud/file_tree_source.h"
#include "testing/eventually.h"

namespace pellar::qozcloud {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

class FileTreeCommandTest : public library::LibraryWsTest {
 protected:
  FileTreeCommandTest() : LibraryWsTest({.rate_window = 1s}) {}
  void SetUp() override {
    auto storage = fakes::FakeStorage::Start();
    ASSERT_TRUE(storage) << storage.error().message();
    storage_ = std::move(*storage);
    client_ = NewClient({.retry_max = 1, .http = &http_});
    source_ = std::make_unique<FileTreeSource>(*client_);
    storage_client_ = source_.get();
    LibraryWsTest::SetUp();
  }

  Json Ask() {
    const std::string uuid = std::to_string(++asked_);
    // Parameters of their own, so that the library's rate limit lets each through.
    return Request(uuid, "library.fileTree", {{"ask", uuid}});
  }

  const curl::Client http_{{.ca_pem = fakes::SharedTestCertificates().ca_pem,
                            .connect_timeout = pellar::testing::kPatience}};
  std::unique_ptr<fakes::FakeStorage> storage_;
  std::unique_ptr<Client> client_;
  std::unique_ptr<FileTreeSource> source_;
  int asked_ = 0;
};

TEST_F(FileTreeCommandTest, AnswersFromTheStorageServiceOnceSignedIn) {
  const std::string a = storage_->Put("Music/Jazz/a.flac", "12345", {.mod_time = 1700000000});
  const std::string b = storage_->Put("b.mp3", "xy");

  EXPECT_EQ(Ask()["error"], "could not run storage command \"syncUpstream\": no storage hosts");

  client_->SetAccountData({.email = "a@b.example",
                           .profile = {.clouds = {storage_->host()}, .token = storage_->token()}});
  const Json answer = Ask();
  EXPECT_FALSE(answer.contains("error")) << answer;
  EXPECT_EQ(answer["data"], (Json{{{"id", b}, {"key", "root/b.mp3"}, {"modified", 0}, {"size", 2}},
                                  {{"id", a},
                                   {"key", "root/Music/Jazz/a.flac"},
                                   {"modified", int64_t{1700000000} * 1000},
                                   {"size", 5}}}));

  client_->UnsetAccountData();
  EXPECT_TRUE(Ask().contains("error"));
}

// The account hands a sign-in's details to the client itself (as start-up wires it); the
// follower only clears them at the sign-out.
TEST_F(FileTreeCommandTest, ClearsTheAccountAtTheSignOut) {
  storage_->Put("a.flac", "1");
  AccountFollower follower(*client_);
  account::Info info{
      .email = "a@b.example", .cloud_token = storage_->token(), .servers = {storage_->host()}};
  client_->SetAccountData(AccountOf(info));
  EXPECT_EQ(Ask()["data"].size(), 1u);
  bus::Publish(bus::BusLoggedIn, account::Info{.servers = {"elsewhere.example"}});
  EXPECT_EQ(client_->AccountData().profile.clouds, info.servers) << "the account's to hand";
  bus::Publish(bus::BusLogoutRequested);
  EXPECT_FALSE(client_->IsLoggedIn());
  EXPECT_TRUE(Ask().contains("error"));
}

}  // namespace
}  // namespace pellar::qozcloud

// The real executable signs in, refreshes nothing it need not, reports to analytics and signs
// out against the stand-ins of the account and measurement services, driven over the
// WebSocket as the interface would.

#include <gtest/gtest.h>

#include <fstream>

#include "cmd/pellar/interface.h"
#include "fakes/account_service.h"
#include "fakes/measurement_service.h"
#include "fakes/test_certificates.h"
#include "testing/pellar_process.h"
#include "testing/temp_dir.h"

namespace pellar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::PellarProcess;

TEST(AccountE2ETest, SignsInAndOutAgainstTheStandIns) {
  auto account_service = fakes::FakeAccountService::Start({.tls = true});
  ASSERT_TRUE(account_service);
  auto measurement = fakes::FakeMeasurementService::Start();
  ASSERT_TRUE(measurement);
  testing::TempDir home;
  const fs::path ca = home / "ca.pem";
  std::ofstream(ca) << fakes::SharedTestCertificates().ca_pem;

  PellarProcess pellar(home.path());
  const auto& client = (*account_service)->options();
  pid_t pid = pellar.Start(
      {}, 0,
      {"PELLAR_ACCOUNT_SERVICE_URL=" + (*account_service)->url(),
       "PELLAR_OAUTH_CLIENT_ID=" + client.client_id,
       "PELLAR_OAUTH_CLIENT_SECRET=" + client.client_secret,
       "PELLAR_GA_HOST=" + (*measurement)->host(), "PELLAR_GA_MEASUREMENT_ID=G-TEST123456",
       "PELLAR_GA_API_SECRET=test-secret", "PELLAR_CA_FILE=" + ca.string()});
  auto shell = pellar.WaitShell(1);
  ASSERT_TRUE(shell) << pellar.Stderr();
  auto interface = testing::Interface::Connect(*shell);
  ASSERT_TRUE(interface);
  testing::Interface& app = *interface;

  // A first start signs out, and says so.
  EXPECT_FALSE(app.WaitPush("account.loggedOut").is_null());
  EXPECT_EQ(app.Call("account.isAuthorized")["data"], false);
  EXPECT_EQ(app.Call("account.getInfo")["data"]["servers"], nullptr);

  // The sign-in, as the interface plays it.
  json logged_in = testing::SignIn(app, *shell);
  EXPECT_EQ(logged_in["data"],
            (json{{"email", "ann@example.com"}, {"firstName", "Ann"}, {"lastName", "Lee"}}));
  EXPECT_EQ(app.Call("account.isAuthorized")["data"], true);
  json info = app.Call("account.getInfo")["data"];
  EXPECT_EQ(info, (json{{"userId", "64b7f0c2a1b2c3d4e5f60718"},
                        {"email", "ann@example.com"},
                        {"firstName", "Ann"},
                        {"lastName", "Lee"},
                        {"servers", {"s1.example.com", "s2.example.com"}},
                        {"gaParams", {{"cid", "555.777"}, {"uid", "u-42"}}}}));
  json settings = app.Call("app.settings")["data"]["accountInfo"];
  EXPECT_FALSE(settings.contains("OAuthToken")) << settings;
  EXPECT_TRUE(
      testing::SettingsFileAccount(pellar.data_dir() / "db/settings")["OAuthToken"].is_binary());

  // Sign-out: announced, and no token left in the file.
  EXPECT_FALSE(app.Call("account.logout").contains("error"));
  EXPECT_FALSE(app.WaitPush("account.loggedOut").is_null());
  EXPECT_EQ(app.Call("account.getInfo")["data"]["userId"], "");
  json stored = testing::SettingsFileAccount(pellar.data_dir() / "db/settings");
  EXPECT_TRUE(stored["OAuthToken"].is_null()) << stored.dump();
  EXPECT_EQ(stored["cloudToken"], "");

  // Analytics saw the start's sign-out, the sign-in and the sign-out, in that order.
  ASSERT_TRUE((*measurement)->WaitForHits(3));
  std::vector<std::string> names;
  for (const auto& hit : (*measurement)->hits()) {
    EXPECT_EQ(hit.measurement_id, "G-TEST123456");
    EXPECT_TRUE(hit.user_agent.starts_with("Pellar/")) << hit.user_agent;  // the one client's
    names.push_back(json::parse(hit.body)["events"][0]["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"logged_out", "logged_in", "logged_out"}));
  EXPECT_EQ(json::parse((*measurement)->hits()[2].body)["userId"], "u-42");
  // The address carrying the secret is not in the log.
  EXPECT_EQ(PellarProcess::ReadAll(pellar.data_dir() / "logs/app.log").find("test-secret"),
            std::string::npos);

  ::kill(pid, SIGTERM);
  EXPECT_EQ(PellarProcess::Wait(pid), 0) << pellar.Stderr();
}

}  // namespace
}  // namespace pellar

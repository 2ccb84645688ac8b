// The real executable signs in, refreshes nothing it need not, reports to analytics and signs
// out against the stand-ins of the account and measurement services, driven over the
// WebSocket as the interface would.

#include <gtest/gtest.h>

#include <fstream>

#include "fakes/account_service.h"
#include "fakes/measurement_service.h"
#include "fakes/test_certificates.h"
#include "lib/curl/client.h"
#include "rpc/ws_client.h"
#include "testing/pellar_process.h"
#include "testing/temp_dir.h"

namespace pellar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::PellarProcess;

class Interface {
 public:
  explicit Interface(std::unique_ptr<rpc::testing::WsClient> ws) : ws_(std::move(ws)) {}

  // Sends one request and gives its reply; pushes read meanwhile are kept.
  json Call(const std::string& cmd) {
    json request = {{"uuid", std::to_string(++next_)}, {"cmd", cmd}};
    EXPECT_TRUE(ws_->Send(request.dump()));
    for (;;) {
      json message = Read();
      if (message.is_null()) return json{{"error", "no reply"}};
      if (message.value("uuid", "") == request["uuid"]) return message;
      pushes_.push_back(message);
    }
  }
  // The next push `cmd`, skipping others.
  json WaitPush(const std::string& cmd) {
    for (size_t i = 0; i < pushes_.size(); ++i)
      if (pushes_[i]["cmd"] == cmd) {
        json found = pushes_[i];
        pushes_.erase(pushes_.begin() + static_cast<long>(i));
        return found;
      }
    for (;;) {
      json message = Read();
      if (message.is_null() || message["cmd"] == cmd) return message;
    }
  }

 private:
  json Read() {
    auto text = ws_->Read();
    return text ? json::parse(*text, nullptr, false) : json();
  }
  std::unique_ptr<rpc::testing::WsClient> ws_;
  std::vector<json> pushes_;
  int next_ = 0;
};

json SettingsFileAccount(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  return json::from_cbor(bytes, true, false).value("accountInfo", json());
}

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
  auto ws = rpc::testing::WsClient::Connect(
      shell->ws_port, {.id = "app", .origin = "http://" + shell->web, .timeout = 10s});
  ASSERT_TRUE(ws) << ws.error().message();
  Interface app(std::move(*ws));

  // A first start signs out, and says so.
  EXPECT_FALSE(app.WaitPush("account.loggedOut").is_null());
  EXPECT_EQ(app.Call("account.isAuthorized")["data"], false);
  EXPECT_EQ(app.Call("account.getInfo")["data"]["servers"], nullptr);

  // The sign-in, as the interface plays it.
  json login = app.Call("account.login");
  EXPECT_FALSE(login.contains("data") || login.contains("error")) << login;
  std::string address = app.WaitPush("account.loginStart")["data"];
  curl::Client http({.ca_pem = fakes::SharedTestCertificates().ca_pem});
  auto authorized = http.Do(Context::Background(),
                            {.url = address,
                             .method = "POST",
                             .body = json{{"email", fakes::FakeAccountService::kEmail},
                                          {"password", fakes::FakeAccountService::kPassword}}
                                         .dump()});
  ASSERT_TRUE(authorized && authorized->status == 200);
  std::string callback = json::parse(authorized->body)["redirectUri"];
  auto answer = http.Do(Context::Background(),
                        {.url = callback, .method = "POST", .follow_redirects = false});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(answer->Header("Location"), "http://" + shell->web);

  json logged_in = app.WaitPush("account.loggedIn");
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
  EXPECT_TRUE(SettingsFileAccount(pellar.data_dir() / "db/settings")["OAuthToken"].is_binary());

  // Sign-out: announced, and no token left in the file.
  EXPECT_FALSE(app.Call("account.logout").contains("error"));
  EXPECT_FALSE(app.WaitPush("account.loggedOut").is_null());
  EXPECT_EQ(app.Call("account.getInfo")["data"]["userId"], "");
  json stored = SettingsFileAccount(pellar.data_dir() / "db/settings");
  EXPECT_TRUE(stored["OAuthToken"].is_null()) << stored.dump();
  EXPECT_EQ(stored["cloudToken"], "");

  // Analytics saw the start's sign-out, the sign-in and the sign-out, in that order.
  ASSERT_TRUE((*measurement)->WaitForHits(3));
  std::vector<std::string> names;
  for (const auto& hit : (*measurement)->hits()) {
    EXPECT_EQ(hit.measurement_id, "G-TEST123456");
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

#pragma once
// The web interface's side of the WebSocket, as the end-to-end tests play it: requests with
// their replies, the pushes kept until asked for, the sign-in through the account service's
// stand-in as a browser does it, and the account the settings file keeps.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/account_service.h"
#include "fakes/test_certificates.h"
#include "lib/curl/client.h"
#include "rpc/ws_client.h"
#include "testing/eventually.h"
#include "testing/pellar_process.h"

namespace pellar::testing {

class Interface {
 public:
  explicit Interface(std::unique_ptr<rpc::testing::WsClient> ws) : ws_(std::move(ws)) {}

  // Connects as the interface of the shell's start; a read waits up to `timeout`.
  static std::unique_ptr<Interface> Connect(
      const ShellStart& shell, std::chrono::milliseconds timeout = pellar::testing::kPatience) {
    auto ws = rpc::testing::WsClient::Connect(
        shell.ws_port, {.id = "app", .origin = "http://" + shell.web, .timeout = timeout});
    EXPECT_TRUE(ws) << (ws ? "" : ws.error().message());
    return ws ? std::make_unique<Interface>(std::move(*ws)) : nullptr;
  }

  // Sends one request and gives its reply; pushes read meanwhile are kept.
  nlohmann::json Call(const std::string& cmd, nlohmann::json params = nullptr) {
    const std::string uuid = std::to_string(++next_);
    nlohmann::json request = {{"uuid", uuid}, {"cmd", cmd}};
    if (!params.is_null()) request["params"] = std::move(params);
    EXPECT_TRUE(ws_->Send(request.dump()));
    for (;;) {
      nlohmann::json message = Read();
      if (message.is_null()) return nlohmann::json{{"error", "no reply to " + cmd}};
      if (message.value("uuid", "") == uuid) return message;
      pushes_.push_back(message);
    }
  }
  // The reply's data, failing the test on an error.
  nlohmann::json Data(const std::string& cmd, nlohmann::json params = nullptr) {
    nlohmann::json reply = Call(cmd, std::move(params));
    EXPECT_FALSE(reply.contains("error")) << cmd << ": " << reply.dump();
    return reply.value("data", nlohmann::json());
  }
  // The first push `cmd` not asked for yet; null when none comes within the read time-out.
  nlohmann::json WaitPush(const std::string& cmd) {
    for (;;) {
      for (size_t i = 0; i < pushes_.size(); ++i)
        if (pushes_[i]["cmd"] == cmd) {
          nlohmann::json found = std::move(pushes_[i]);
          pushes_.erase(pushes_.begin() + static_cast<long>(i));
          return found;
        }
      nlohmann::json message = Read();
      if (message.is_null()) return message;
      pushes_.push_back(std::move(message));
    }
  }
  // The pushes kept so far (read, not asked for yet), in the order they came.
  const std::vector<nlohmann::json>& kept() const { return pushes_; }
  // Forgets the pushes kept so far.
  void DropPushes() { pushes_.clear(); }
  // Whether a push `cmd` came that was not asked for yet.
  bool HasPush(const std::string& cmd) const {
    for (const nlohmann::json& push : pushes_)
      if (push["cmd"] == cmd) return true;
    return false;
  }

 private:
  nlohmann::json Read() {
    auto text = ws_->Read();
    return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  }
  std::unique_ptr<rpc::testing::WsClient> ws_;
  std::vector<nlohmann::json> pushes_;
  int next_ = 0;
};

// The first half of a sign-in as the interface and the browser play it: "account.login" and
// the account service's form at the announced address; the address of the callback the form
// redirects to, "" when the form refused.
inline std::string FillSignInForm(Interface& app) {
  nlohmann::json login = app.Call("account.login");
  EXPECT_FALSE(login.contains("data") || login.contains("error")) << login;
  std::string address = app.WaitPush("account.loginStart").value("data", "");
  curl::Client http({.ca_pem = fakes::SharedTestCertificates().ca_pem,
                     .connect_timeout = pellar::testing::kPatience});
  auto authorized =
      http.Do(Context::Background(),
              {.url = address,
               .method = "POST",
               .body = nlohmann::json{{"email", fakes::FakeAccountService::kEmail},
                                      {"password", fakes::FakeAccountService::kPassword}}
                           .dump()});
  EXPECT_TRUE(authorized && authorized->status == 200);
  if (!authorized || authorized->status != 200) return "";
  return nlohmann::json::parse(authorized->body).value("redirectUri", "");
}

// Signs in as the interface and the browser do: the form, and its redirect back to Pellar;
// true once Pellar took the code.
inline bool Authorize(Interface& app, const ShellStart& shell) {
  const std::string callback = FillSignInForm(app);
  if (callback.empty()) return false;
  curl::Client http({.ca_pem = fakes::SharedTestCertificates().ca_pem,
                     .connect_timeout = pellar::testing::kPatience});
  auto answer = http.Do(Context::Background(),
                        {.url = callback, .method = "POST", .follow_redirects = false});
  EXPECT_TRUE(answer && answer->status == 302);
  EXPECT_EQ(answer ? answer->Header("Location") : "", "http://" + shell.web);
  return answer && answer->status == 302;
}

// Authorize, then Pellar announces the user; gives the "account.loggedIn" push.
inline nlohmann::json SignIn(Interface& app, const ShellStart& shell) {
  if (!Authorize(app, shell)) return nullptr;
  return app.WaitPush("account.loggedIn");
}

// The account as the settings file (CBOR) holds it.
inline nlohmann::json SettingsFileAccount(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  return nlohmann::json::from_cbor(bytes, true, false).value("accountInfo", nlohmann::json());
}

}  // namespace pellar::testing

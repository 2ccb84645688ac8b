#pragma once
// A stand-in of the maker's OAuth 2.0 account service on 127.0.0.1. It plays the part the
// interface's sign-in form talks to and the token endpoint Pellar calls:
//
//   POST /oauth/authorize?client_id=..&redirect_uri=..&state=..&code_challenge=..  with
//        {"email", "password"} -> {"redirectUri": redirect_uri?code=..&state=..}
//   POST /oauth/token  (HTTP Basic client credentials) with the grants "authorization_code"
//        (code, redirect_uri, code_verifier checked against the S256 challenge) and
//        "refresh_token" -> {"access_token", "token_type", "refresh_token", "expires_in"} and the
//        user's details ("userId", "email", "fileCloud": {"token", "clouds"}, "gaParams" ...).
//
// Errors answer as OAuth does ({"error", "error_description"}, 400 or 401). Faults and the
// record of requests come from its HttpServer.

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "fakes/http_server.h"
#include "lib/thread/mutex.h"
#include "testing/eventually.h"

namespace pellar::fakes {

struct FakeAccountServiceOptions {
  std::string client_id = "0123456789abcdef0123456789abcdef";
  std::string client_secret = "f00d" + std::string(60, 'e');
  bool tls = false;
  uint16_t port = 0;  // 0 takes a free one
};

class FakeAccountService {
 public:
  static Result<std::unique_ptr<FakeAccountService>> Start(FakeAccountServiceOptions options = {});
  ~FakeAccountService();

  HttpServer& server() { return *server_; }
  // The base address ("http://127.0.0.1:port"), the account service address of the client.
  std::string url() const { return server_->url(); }
  const FakeAccountServiceOptions& options() const { return options_; }

  // The one user who can sign in, and the details sent beside every token (of both grants).
  static constexpr const char* kEmail = "ann@example.com";
  static constexpr const char* kPassword = "correct horse";
  static nlohmann::json DefaultDetails();
  void SetDetails(nlohmann::json details);
  // The lifetime announced as "expires_in"; zero leaves it out.
  void SetExpiresIn(std::chrono::seconds lifetime);
  // Whether the refresh grant hands out a new refresh token (else it sends none).
  void SetRotateRefreshTokens(bool on);
  // Every refresh token issued so far stops working.
  void RevokeRefreshTokens();

  // While on, answers of the token endpoint wait (until it is switched off or the server
  // stops), so that a test can act while a request is under way.
  void HoldTokenAnswers(bool on);
  // Waits until `count` token requests are held; false after `timeout`.
  bool WaitForHeldRequests(int count,
                           std::chrono::milliseconds timeout = pellar::testing::kPatience);

  // Whether a service in the user's name takes the access token: issued, within its lifetime
  // and not expired by ExpireAccessTokens.
  bool IsCurrent(const std::string& access_token) const;
  // Every access token issued so far stops working (their refresh tokens still do).
  void ExpireAccessTokens();

  // The tokens it issued and still honours, as JSON (an access token with its end), which
  // Restore takes back into another stand-in: a client signed in at one stays signed in at
  // the other.
  nlohmann::json State() const;
  Status Restore(const nlohmann::json& state);

  // The access token issued last; "" before any.
  std::string last_access_token() const;
  int token_requests(const std::string& grant_type) const;

 private:
  explicit FakeAccountService(FakeAccountServiceOptions options) : options_(std::move(options)) {}
  HttpReply Handle(const HttpRequest& request);
  HttpReply Authorize(const HttpRequest& request);
  HttpReply Token(const HttpRequest& request);
  nlohmann::json Issue(bool with_refresh) REQUIRES(mutex_);

  struct Grant {
    std::string redirect_uri;
    std::string code_challenge;
  };

  const FakeAccountServiceOptions options_;
  std::unique_ptr<HttpServer> server_;
  mutable thread::Mutex mutex_;
  nlohmann::json details_ GUARDED_BY(mutex_);
  std::chrono::seconds expires_in_ GUARDED_BY(mutex_){3600};
  bool rotate_refresh_ GUARDED_BY(mutex_) = true;
  int issued_ GUARDED_BY(mutex_) = 0;
  std::map<std::string, Grant> codes_ GUARDED_BY(mutex_);  // unused authorization codes
  std::set<std::string> refresh_tokens_ GUARDED_BY(mutex_);
  std::string last_access_token_ GUARDED_BY(mutex_);
  // To their end.
  std::map<std::string, std::chrono::steady_clock::time_point> access_tokens_ GUARDED_BY(mutex_);
  std::map<std::string, int> token_requests_ GUARDED_BY(mutex_);
  thread::CondVar held_changed_;
  bool hold_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
  int held_ GUARDED_BY(mutex_) = 0;
};

}  // namespace pellar::fakes

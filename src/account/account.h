#pragma once
// The account service: the signed-in user's information and OAuth 2.0 tokens, the sign-in
// through the authorization-code flow with a callback server on 127.0.0.1, sign-in and
// sign-out announced on the bus and to the interface, and the access token lent to the
// library sync.
//
// The account keeps no copy of the information: every operation reads it afresh from the
// store. Events are handled on the account's own receiver thread; the callback runs on the
// callback server's threads; AccessToken and Refresh may be called from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "account/info.h"
#include "account/oauth_client.h"
#include "account/sign_in_state.h"
#include "account/store.h"
#include "account/token.h"
#include "interfaces/authorized_client.h"
#include "interfaces/pusher.h"
#include "lib/bus/base_receiver.h"
#include "lib/bus/bus.h"
#include "lib/context/context.h"
#include "lib/thread/mutex.h"
#include "server/http_server.h"
#include "ui/pusher.h"

namespace pellar::account {

class TokenSource;

struct Options {
  // The client's identifier, secret and the account service's address; sign-in and refresh
  // fail with a clear error while one of them is empty. The redirect address is the account's.
  OAuthConfig oauth;
  uint16_t callback_port = 0;  // 0: a port the system chooses
  std::chrono::milliseconds exchange_timeout{10000};
  std::chrono::milliseconds refresh_timeout{30000};
  // The process's, needed: the token endpoint's requests and those in the user's name.
  const curl::Client* http = nullptr;
  Clock clock = [] { return std::chrono::system_clock::now(); };
  bus::Bus* bus = nullptr;               // the process's bus when null
  interfaces::Pusher* pusher = nullptr;  // to the interface (ui::Pusher) when null
};

class Account {
 public:
  // Subscribes to the sign-in and sign-out requests and to BusLoggedIn (priority 1), then
  // signs out when the stored token is not valid, so that such a start announces
  // BusLoggedOut. A valid token is announced only when the interface asks for a sign-in, at
  // once; the first such announcement of a kept sign-in starts a refresh in the background
  // that reads its storage token and hosts again from the account service.
  static std::unique_ptr<Account> New(Store& store, Options options);
  // Unsubscribes, handles the events already received, ends the background refresh, then
  // stops the callback server.
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  // The stored information; its token is absent when none is stored.
  account::Info GetInfo() const;
  // Stores the information and, when its token is valid, publishes BusLoggedIn with it.
  void SetInfo(const account::Info& info);
  // Starts a sign-in: the callback server (again after a failure to listen), a new state,
  // and the push "account.loginStart" with the authorization address.
  void Login();
  // Stores an empty Info, publishes BusLoggedOut with the one it replaced and pushes
  // "account.loggedOut". The callback server stays up.
  void Logout();
  // Whether the stored token is valid (a token that a refresh marked expired is not).
  bool IsAuthorized() const;

  // The stored access token, unchecked; empty when none.
  std::string AccessToken() const;
  // Runs the refresh-token grant and stores the new token. The stored token counts as
  // expired from the start of the refresh until a refresh succeeds. Concurrent callers share
  // one request and its outcome.
  Status Refresh();
  // The same for a token a service refused: when the stored token is no longer `refused` (a
  // refresh or a sign-in replaced it) and no refresh is under way, nothing is asked.
  Status Refresh(const std::string& refused);
  // The stored access token, renewed first (as Refresh does) when it is present but not
  // valid; empty when none is stored.
  Result<std::string> FreshAccessToken();
  // A token source over this account, for the library sync.
  std::unique_ptr<TokenSource> Token();
  // A client of requests made in the user's name (the artwork upload): each takes its token
  // from a token source over this account.
  std::unique_ptr<interfaces::AuthorizedClient> HttpClient();

  // Where the callback sends the browser after a sign-in: "http://host:port" of the web
  // interface. Start-up sets it once the file server listens.
  void SetWebInterfaceURL(std::string address);
  // "http://127.0.0.1:port" once the callback server listens; empty before.
  std::string RedirectURL() const;

  // Where the storage details of a sign-in go (the storage client): handed the stored
  // information before each BusLoggedIn, and again when a kept sign-in's refresh brings other
  // storage hosts or token. Start-up sets it once the storage client is built.
  void SetStorageDetails(std::function<void(const account::Info&)> hand);

 private:
  Account(Store& store, Options options);
  void HandleEvent(const bus::Event& event);
  bool Valid(const account::Info& info) const;
  void LoggedIn();
  // Pushes "<type>.<name>" (a null `data`: without data).
  void Push(std::string_view type, std::string_view name,
            const nlohmann::ordered_json& data = {}) const;
  OAuthConfig Config() const;
  Status StartCallbackServer();
  server::Response Callback(const server::Request& request);
  // `resume`: the refresh of a kept sign-in's resume, which takes the storage token and hosts
  // from the answer too and leaves the stored token valid when it fails.
  Status RefreshOnce(bool resume);
  Status SharedRefresh(const std::string* refused, bool resume);
  // Whether this process has the sign-in's details fresh (a sign-in here, or a resume already
  // made); from the call on it has.
  bool SignedInHere();
  // Refreshes a kept sign-in in the background: its storage hosts and token may have moved
  // since it was made. Without an answer the kept ones serve.
  void StartResume();
  void Resume();
  // Hands the stored information to SetStorageDetails' receiver.
  void HandStorageDetails();

  Store& store_;
  const Options options_;
  bus::Bus& bus_;
  const curl::Client& http_;

  mutable thread::Mutex mutex_;
  std::string web_interface_url_ GUARDED_BY(mutex_);
  std::string redirect_url_ GUARDED_BY(mutex_);
  // The latest sign-in's secrets, until a callback of it brings a valid token.
  std::optional<SignInState> pending_ GUARDED_BY(mutex_);
  // The access token a refresh marked expired.
  std::optional<std::string> expired_mark_ GUARDED_BY(mutex_);
  bool details_fresh_ GUARDED_BY(mutex_) = false;

  // Serializes the read-modify-write of the stored information (sign-in, refresh, sign-out).
  thread::Mutex info_mutex_;

  thread::Mutex refresh_mutex_;
  thread::CondVar refresh_done_;
  bool refreshing_ GUARDED_BY(refresh_mutex_) = false;
  uint64_t refresh_round_ GUARDED_BY(refresh_mutex_) = 0;
  Status last_refresh_ GUARDED_BY(refresh_mutex_);

  // Serializes the hand-overs of the storage details, so that the last one is the newest.
  thread::Mutex storage_mutex_;
  std::function<void(const account::Info&)> hand_storage_ GUARDED_BY(storage_mutex_);

  // Cancelled when the account goes: ends the refresh of a resume.
  const Context stopping_ = Context::WithCancel(Context::Background());
  std::jthread resume_;  // touched on the receiver thread and in the destructor only

  std::unique_ptr<server::HttpServer> callback_server_;  // touched on the receiver thread only
  std::unique_ptr<bus::BaseReceiver> receiver_;
};

}  // namespace pellar::account

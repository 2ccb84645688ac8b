/*
 * Keeps the user's sign-in to the account service: an OAuth login through a local callback server
 * with a per-login state and code verifier, logout, token refreshes shared among callers, and
 * handing storage details to whoever set a hand. The Store holds the Info; info_mutex_ orders its
 * writes, mutex_ guards the expired mark, the pending sign-in, the URLs and details_fresh_,
 * refresh_mutex_ joins concurrent refreshes and storage_mutex_ guards the hand. Bus events drive
 * login and logout, and BusLoggedIn is pushed to the interface. A refresh marks the old access
 * token expired so that Valid refuses it until a renewed token is stored.
 */
#include "account/account.h"

#include <boost/url/parse.hpp>
#include <utility>

#include "account/callback_pages.h"
#include "account/token_source.h"
#include "lib/log/log.h"
#include "lib/utils/logger.h"

namespace pellar::account {
namespace {

using Form = std::vector<std::pair<std::string, std::string>>;

// The first value of `key` in the request's query.
std::optional<std::string> QueryValue(const boost::urls::url_view& url, std::string_view key) {
  auto params = url.params();
  auto it = params.find(key);
  // A key given without a value, as in "?code", counts as missing.
  if (it == params.end() || !(*it).has_value) return std::nullopt;
  return std::string((*it).value);
}

}  // namespace

std::unique_ptr<Account> Account::New(Store& store, Options options) {
  std::unique_ptr<Account> account(new Account(store, std::move(options)));
  account->bus_.Subscribe(account->receiver_.get(), 1,
                          {bus::BusLoginRequested, bus::BusLogoutRequested, bus::BusLoggedIn});
  // A stored token that is no longer valid is cleared at once, which also publishes BusLoggedOut.
  if (!account->Valid(account->GetInfo())) account->Logout();
  return account;
}

// options.http must be set: it is dereferenced and kept by reference.
Account::Account(Store& store, Options options)
    : store_(store),
      options_(std::move(options)),
      bus_(options_.bus ? *options_.bus : bus::BusInstance()),
      http_(*options_.http),
      receiver_(std::make_unique<bus::BaseReceiver>(
          [this](const bus::Event& event) { HandleEvent(event); }, &utils::ErrorLogger())) {}

// Unsubscribing and dropping the receiver first stops new events; cancelling stopping_ ends a
// refresh request under way, so the resume thread can be joined before the callback server shuts
// down.
Account::~Account() {
  bus_.Unsubscribe(receiver_.get(),
                   {bus::BusLoginRequested, bus::BusLogoutRequested, bus::BusLoggedIn});
  receiver_.reset();
  stopping_.Cancel();
  if (resume_.joinable()) resume_.join();
  if (callback_server_) callback_server_->Shutdown();
}

Info Account::GetInfo() const { return store_.Get(); }

void Account::SetInfo(const Info& info) {
  {
    // info_mutex_ before mutex_ is the order SetInfo, Logout and RefreshOnce all use.
    thread::MutexLock info_lock(info_mutex_);
    if (auto stored = store_.Set(info); !stored)
      log::Error("could not set account info", {{"error", stored.error()}});
    thread::MutexLock lock(mutex_);
    // Newly stored info drops any expired mark, so its token counts as valid while IsValid agrees.
    expired_mark_.reset();
  }
  // Valid takes mutex_ itself, so it runs only after the locks above are released.
  if (Valid(info))
    LoggedIn();
  else
    log::Debug("the OAuth token is invalid");
}

void Account::Login() {
  log::Info("start login process");
  // A configuration error is shown to the user; the errors after it are only logged.
  if (auto configured = options_.oauth.Check(); !configured) {
    log::Error("could not start login", {{"error", configured.error()}});
    Push("info", "error", configured.error().message());
    return;
  }
  if (auto started = StartCallbackServer(); !started) {
    log::Error("OAuth server start error", {{"error", started.error()}});
    return;
  }
  auto state = SignInState::New();
  if (!state) {
    log::Error("could not start login", {{"error", state.error()}});
    return;
  }
  // The address carries the state and the code challenge, with the redirect URL set by
  // StartCallbackServer.
  std::string address = AuthCodeURL(Config(), state->state, state->CodeChallenge());
  {
    thread::MutexLock lock(mutex_);
    // A new login replaces any pending one, so a callback carrying the earlier state gets the
    // bad-state page.
    pending_ = std::move(*state);
  }
  Push("account", "loginStart", address);
}

void Account::Logout() {
  Info before;
  {
    thread::MutexLock info_lock(info_mutex_);
    before = store_.Get();
    if (auto cleared = store_.Set(Info{}); !cleared)
      log::Error("could not clear account info", {{"error", cleared.error()}});
    thread::MutexLock lock(mutex_);
    expired_mark_.reset();
  }
  // The info from before the clearing is published, so subscribers learn which account signed out.
  bus_.Publish(bus::BusLoggedOut, before);
  Push("account", "loggedOut");
}

bool Account::IsAuthorized() const { return Valid(GetInfo()); }

std::string Account::AccessToken() const {
  Info info = GetInfo();
  return info.oauth_token ? info.oauth_token->access_token : std::string();
}

Status Account::Refresh() { return SharedRefresh(nullptr, false); }

Status Account::Refresh(const std::string& refused) { return SharedRefresh(&refused, false); }

Status Account::SharedRefresh(const std::string* refused, bool resume) {
  thread::MutexLock lock(refresh_mutex_);
  // The stored token changes under a refresh only while refreshing_ is set.
  if (!refreshing_ && refused && AccessToken() != *refused) return {};
  if (refreshing_) {
    const uint64_t round = refresh_round_;
    while (refresh_round_ == round) refresh_done_.Wait(refresh_mutex_);
    return last_refresh_;
  }
  refreshing_ = true;
  // The lock is released during the network request so that other callers can reach the wait
  // above.
  lock.Unlock();
  Status result = RefreshOnce(resume);
  lock.Lock();
  refreshing_ = false;
  ++refresh_round_;
  last_refresh_ = result;
  refresh_done_.NotifyAll();
  return result;
}

Status Account::RefreshOnce(bool resume) {
  const Info info = GetInfo();
  if (!info.oauth_token) return Fail("could not refresh the token: not signed in");
  const OAuthToken old = *info.oauth_token;
  // A resume leaves the kept token usable while it refreshes in the background; other refreshes
  // mark it so Valid refuses it even before it expires.
  if (!resume) {
    thread::MutexLock lock(mutex_);
    expired_mark_ = old.access_token;
  }
  if (old.refresh_token.empty()) return Fail("could not refresh the token: no refresh token");
  if (auto configured = options_.oauth.Check(); !configured)
    return Fail(configured.error().wrap("could not refresh the token"));
  // Cancelling stopping_, as the destructor does, ends this request before its timeout.
  Context ctx = Context::WithTimeout(stopping_, options_.refresh_timeout);
  auto answer = RequestToken(
      http_, Config(), {{"grant_type", "refresh_token"}, {"refresh_token", old.refresh_token}}, ctx,
      options_.clock());
  if (!answer) return Wrap(answer, "could not refresh the token");

  thread::MutexLock info_lock(info_mutex_);
  Info current = GetInfo();
  // A sign-out or a new sign-in while the request was under way wins over its answer.
  if (!current.oauth_token || current.oauth_token->access_token != old.access_token)
    return Fail("could not refresh the token: the account changed meanwhile");
  OAuthToken renewed = answer->token;
  // An answer without a refresh token keeps the old one, so later refreshes remain possible.
  if (renewed.refresh_token.empty()) renewed.refresh_token = old.refresh_token;
  current.oauth_token = renewed;
  // Storage details are taken only by a resume, and only when the answer carries "fileCloud";
  // otherwise the kept ones stay.
  if (resume && answer->extra.contains("fileCloud")) {
    const Info details = ParseExtra(*answer);
    current.cloud_token = details.cloud_token;
    current.servers = details.servers;
  }
  if (auto stored = store_.Set(current); !stored)
    log::Error("could not set account info", {{"error", stored.error()}});
  thread::MutexLock lock(mutex_);
  expired_mark_.reset();
  return {};
}

Result<std::string> Account::FreshAccessToken() {
  const Info info = GetInfo();
  // Not signed in gives an empty token without an error.
  if (!info.oauth_token || info.oauth_token->access_token.empty()) return std::string();
  if (Valid(info)) return info.oauth_token->access_token;
  // Without a refused token, Refresh always requests a new token or joins one under way.
  if (Status renewed = Refresh(); !renewed) return Fail(renewed.error());
  return AccessToken();
}

std::unique_ptr<TokenSource> Account::Token() { return std::make_unique<TokenSource>(*this); }

std::unique_ptr<interfaces::AuthorizedClient> Account::HttpClient() {
  return std::make_unique<interfaces::AuthorizedClient>(Token(), http_);
}

void Account::SetWebInterfaceURL(std::string address) {
  thread::MutexLock lock(mutex_);
  web_interface_url_ = std::move(address);
}

std::string Account::RedirectURL() const {
  thread::MutexLock lock(mutex_);
  return redirect_url_;
}

void Account::HandleEvent(const bus::Event& event) {
  switch (event.type) {
    case bus::BusLogoutRequested:
      Logout();
      break;
    case bus::BusLoginRequested: {
      Info info = GetInfo();
      if (!Valid(info)) {
        Login();
        break;
      }
      // Published at once: the kept details serve until the refresh brings others.
      HandStorageDetails();
      bus_.Publish(bus::BusLoggedIn, info);
      // SignedInHere answers the old details_fresh_ and sets it, so only the first request with
      // kept details starts a resume, and none after a sign-in through Callback.
      if (!SignedInHere()) StartResume();
      break;
    }
    case bus::BusLoggedIn:
      // The pointer form of any_cast gives null when the data is not an Info, instead of throwing.
      if (const Info* info = std::any_cast<Info>(&event.data)) {
        Push("account", "loggedIn",
             {{"email", info->email},
              {"firstName", info->first_name},
              {"lastName", info->last_name}});
      } else {
        log::Error("BusLoggedIn came without account information",
                   {{"data", event.data.has_value() ? event.data.type().name() : "none"}});
      }
      break;
    default:
      break;
  }
}

bool Account::Valid(const Info& info) const {
  // IsValid judges the token by the clock; the expired mark then refuses a token a refresh has
  // begun to replace.
  if (!IsValid(info.oauth_token, options_.clock())) return false;
  thread::MutexLock lock(mutex_);
  return !expired_mark_ || *expired_mark_ != info.oauth_token->access_token;
}

bool Account::SignedInHere() {
  thread::MutexLock lock(mutex_);
  return std::exchange(details_fresh_, true);
}

void Account::StartResume() {
  const Info kept = GetInfo();
  if (!kept.oauth_token || kept.oauth_token->refresh_token.empty()) return;
  if (resume_.joinable()) resume_.join();  // once a process: never waits
  resume_ = std::jthread([this] { Resume(); });
}

void Account::Resume() {
  const Info kept = GetInfo();
  // resume is true: the kept token stays valid meanwhile and the answer's storage details are
  // taken.
  if (Status refreshed = SharedRefresh(nullptr, true); !refreshed) {
    log::Error("could not refresh the account details, keeping those of the sign-in",
               {{"error", refreshed.error()}});
    return;
  }
  const Info now = GetInfo();
  // The details are handed again only when the refresh changed them.
  if (now.servers != kept.servers || now.cloud_token != kept.cloud_token) HandStorageDetails();
}

void Account::SetStorageDetails(std::function<void(const Info&)> hand) {
  thread::MutexLock lock(storage_mutex_);
  hand_storage_ = std::move(hand);
}

void Account::HandStorageDetails() {
  thread::MutexLock lock(storage_mutex_);
  // The hand runs under storage_mutex_, so SetStorageDetails waits for a hand under way to finish.
  if (hand_storage_) hand_storage_(GetInfo());
}

void Account::LoggedIn() {
  HandStorageDetails();
  bus_.Publish(bus::BusLoggedIn, GetInfo());
}

void Account::Push(std::string_view type, std::string_view name,
                   const nlohmann::ordered_json& data) const {
  if (options_.pusher) {
    options_.pusher->Push(type, name, data);
  } else {
    // Without a pusher in the options, pushes go to the shared interface pusher.
    ui::Pusher().Push(type, name, data);
  }
}

OAuthConfig Account::Config() const {
  OAuthConfig config = options_.oauth;
  thread::MutexLock lock(mutex_);
  config.redirect_url = redirect_url_;
  return config;
}

Status Account::StartCallbackServer() {
  // The callback server is started once and kept for later logins until the account is destroyed.
  if (callback_server_) return {};
  auto server = server::HttpServer::Listen(
      options_.callback_port, [this](const server::Request& request) { return Callback(request); },
      {.name = "OAuth server"});
  if (!server) return Fail(server.error());
  callback_server_ = std::move(*server);
  callback_server_->Serve(nullptr);  // accept errors are logged under its name
  thread::MutexLock lock(mutex_);
  // The redirect URL is taken from the server's own address, under mutex_ as Config reads it.
  redirect_url_ = "http://" + callback_server_->Address();
  return {};
}

server::Response Account::Callback(const server::Request& request) {
  auto url = boost::urls::parse_origin_form(request.target());
  std::optional<std::string> code = url ? QueryValue(*url, "code") : std::nullopt;
  if (!code) return MissingCodePage();
  std::optional<std::string> state = QueryValue(*url, "state");
  std::string verifier, web_interface;
  {
    thread::MutexLock lock(mutex_);
    // The state must match the pending sign-in's; a callback with no login under way or another
    // state gets the bad-state page.
    if (!state || !pending_ || *state != pending_->state) return BadStatePage();
    // Kept until a sign-in ends with a valid token: a failed exchange may be followed by
    // another callback of the same sign-in.
    verifier = pending_->code_verifier;
    web_interface = web_interface_url_;
  }
  OAuthConfig config = Config();
  Context ctx = Context::WithTimeout(Context::Background(), options_.exchange_timeout);
  auto answer = RequestToken(http_, config,
                             {{"grant_type", "authorization_code"},
                              {"code", *code},
                              {"redirect_uri", config.redirect_url},
                              {"access_type", "offline"},
                              {"code_verifier", verifier}},
                             ctx, options_.clock());
  if (!answer) return ExchangeErrorPage(answer.error().message());
  Info info = ParseExtra(*answer);
  // The interface counts the user signed in by the identifier: without one the sign-in
  // would be half made.
  if (info.user_id.empty()) return ExchangeErrorPage("the account service sent no user id");
  // Only a valid token ends the pending sign-in; otherwise it stays for another callback.
  if (Valid(info)) {
    thread::MutexLock lock(mutex_);
    if (pending_ && pending_->state == *state) pending_.reset();  // unless a new one began
    // Marks the details as fresh so that a later login request does not start a resume.
    details_fresh_ = true;
  }
  SetInfo(info);
  // A request with format=gif gets an image instead of a redirect to the web interface.
  if (QueryValue(*url, "format") == "gif") return PixelImage();
  return RedirectTo(web_interface);
}

}  // namespace pellar::account

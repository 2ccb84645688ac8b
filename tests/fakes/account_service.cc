/*
 * Serves a small OAuth flow on a fake HttpServer. POST /oauth/authorize checks the client, the
 * redirect and the e-mail and password, stores a one-use code with its PKCE challenge, and answers
 * with the redirect address carrying code and state. POST /oauth/token trades a code or a refresh
 * token for new tokens through Issue. The handler and the test's setters share codes_, the token
 * sets and the counters under mutex_. HoldTokenAnswers and WaitForHeldRequests let a test park
 * token requests. State and Restore carry tokens across restarts by turning steady-clock ends into
 * Unix milliseconds.
 */
#include "fakes/account_service.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "lib/decode/decode.h"
#include "lib/openssl/base64.h"
#include "lib/openssl/random.h"
#include "lib/openssl/sha256.h"

namespace pellar::fakes {
namespace {

using nlohmann::json;
using Params = std::map<std::string, std::string>;

// The first value of each key of a query or form body ("+" is a blank).
Params ParseQuery(std::string_view query) {
  Params out;
  const std::string target = "/?" + std::string(query);  // the view below points into it
  auto parsed = boost::urls::parse_origin_form(target);
  if (!parsed) return out;
  for (auto param : parsed->params()) out.emplace(std::string(param.key), std::string(param.value));
  return out;
}

// Everything after the first "?" of the target, or empty when there is none.
std::string Query(const HttpRequest& request) {
  auto q = request.target.find('?');
  return q == std::string::npos ? std::string() : request.target.substr(q + 1);
}

HttpReply JsonReply(int status, const json& body) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

HttpReply OAuthError(int status, const std::string& error, const std::string& description) {
  return JsonReply(status, {{"error", error}, {"error_description", description}});
}

// A missing key gives "", so the checks treat an absent parameter and an empty one alike.
std::string Value(const Params& params, const std::string& key) {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

// The tokens as State keeps them: an access token's end in Unix milliseconds, 0 for none.
struct KeptTokens {
  int issued = 0;
  std::vector<std::string> refresh_tokens;
  std::map<std::string, int64_t> access_tokens;
  std::string last_access_token;
};
PELLAR_FIELDS(KeptTokens, issued, refresh_tokens, access_tokens, last_access_token);

// 18 random bytes encode as 24 base64url characters, with no padding.
std::string RandomToken(const char* prefix) {
  return prefix + openssl::Base64Url(openssl::RandomBytes(18).value_or("fallback-not-random"));
}

}  // namespace

json FakeAccountService::DefaultDetails() {
  return {{"userId", "64b7f0c2a1b2c3d4e5f60718"},
          {"email", kEmail},
          {"firstName", "Ann"},
          {"lastName", "Lee"},
          {"fileCloud",
           {{"token", "storage-token-1"}, {"clouds", {"s1.example.com", "s2.example.com"}}}},
          {"gaParams", {{"cid", "555.777"}, {"uid", "u-42"}}}};
}

Result<std::unique_ptr<FakeAccountService>> FakeAccountService::Start(
    FakeAccountServiceOptions options) {
  std::unique_ptr<FakeAccountService> fake(new FakeAccountService(std::move(options)));
  {
    thread::MutexLock lock(fake->mutex_);
    fake->details_ = DefaultDetails();
  }
  auto server = HttpServer::Start({.tls = fake->options_.tls, .port = fake->options_.port});
  if (!server) return Fail(server.error());
  fake->server_ = std::move(*server);
  // The handler keeps a raw pointer to the fake; the destructor stops server_ in its body, before
  // the fake's members are destroyed.
  fake->server_->Handle([f = fake.get()](const HttpRequest& r) { return f->Handle(r); });
  return fake;
}

// stopping_ is set and waiters are woken first, so a Token call parked in the hold loop can return
// before the server is stopped.
FakeAccountService::~FakeAccountService() {
  {
    thread::MutexLock lock(mutex_);
    stopping_ = true;
    held_changed_.NotifyAll();
  }
  if (server_) server_->Stop();
}

void FakeAccountService::HoldTokenAnswers(bool on) {
  thread::MutexLock lock(mutex_);
  hold_ = on;
  held_changed_.NotifyAll();
}

bool FakeAccountService::WaitForHeldRequests(int count, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  thread::MutexLock lock(mutex_);
  // The loop ends when held_ reaches count or WaitUntil reports the deadline. The final test of
  // held_ decides, so a count reached at the deadline still counts.
  while (held_ < count && held_changed_.WaitUntil(mutex_, until)) {
  }
  return held_ >= count;
}

void FakeAccountService::SetDetails(json details) {
  thread::MutexLock lock(mutex_);
  details_ = std::move(details);
}

void FakeAccountService::SetExpiresIn(std::chrono::seconds lifetime) {
  thread::MutexLock lock(mutex_);
  expires_in_ = lifetime;
}

void FakeAccountService::SetRotateRefreshTokens(bool on) {
  thread::MutexLock lock(mutex_);
  rotate_refresh_ = on;
}

void FakeAccountService::RevokeRefreshTokens() {
  thread::MutexLock lock(mutex_);
  refresh_tokens_.clear();
}

bool FakeAccountService::IsCurrent(const std::string& access_token) const {
  thread::MutexLock lock(mutex_);
  auto it = access_tokens_.find(access_token);
  // A token with an end of time_point::max() stays current until ExpireAccessTokens clears it.
  return it != access_tokens_.end() && std::chrono::steady_clock::now() < it->second;
}

void FakeAccountService::ExpireAccessTokens() {
  thread::MutexLock lock(mutex_);
  access_tokens_.clear();
}

json FakeAccountService::State() const {
  using namespace std::chrono;
  const auto steady_now = steady_clock::now();
  const auto now = system_clock::now();
  thread::MutexLock lock(mutex_);
  KeptTokens kept{.issued = issued_,
                  .refresh_tokens = {refresh_tokens_.begin(), refresh_tokens_.end()},
                  .last_access_token = last_access_token_};
  // A steady-clock end cannot be stored, so each end becomes wall time as now + (end -
  // steady_now); e.g. an end 30 s ahead at T ms gives T+30000. A token that never expires is
  // stored as 0.
  for (const auto& [token, end] : access_tokens_)
    kept.access_tokens[token] =
        end == steady_clock::time_point::max()
            ? 0
            : duration_cast<milliseconds>((now + (end - steady_now)).time_since_epoch()).count();
  return decode::Encode(kept);
}

Status FakeAccountService::Restore(const json& state) {
  using namespace std::chrono;
  KeptTokens kept;
  if (Status read = decode::Decode(state, kept); !read)
    return Fail(read.error().wrap("could not read the account service's tokens"));
  const auto steady_now = steady_clock::now();
  const auto now = system_clock::now();
  thread::MutexLock lock(mutex_);
  // Restore merges rather than replaces. max() keeps new numbers above the kept ones: kept 5 with
  // 2 issued here makes the next token "access-6-…".
  issued_ = std::max(issued_, kept.issued);
  refresh_tokens_.insert(kept.refresh_tokens.begin(), kept.refresh_tokens.end());
  // The reverse of State: 0 becomes max(), and an end that has already passed maps to a steady
  // time in the past, so IsCurrent reports false.
  for (const auto& [token, end] : kept.access_tokens)
    access_tokens_[token] =
        end == 0 ? steady_clock::time_point::max()
                 : steady_now + duration_cast<steady_clock::duration>(
                                    system_clock::time_point(milliseconds(end)) - now);
  if (last_access_token_.empty()) last_access_token_ = kept.last_access_token;
  return {};
}

std::string FakeAccountService::last_access_token() const {
  thread::MutexLock lock(mutex_);
  return last_access_token_;
}

int FakeAccountService::token_requests(const std::string& grant_type) const {
  thread::MutexLock lock(mutex_);
  auto it = token_requests_.find(grant_type);
  return it == token_requests_.end() ? 0 : it->second;
}

HttpReply FakeAccountService::Handle(const HttpRequest& request) {
  // Only these two POST paths are served; other methods or paths get 404.
  if (request.method == "POST" && request.Path() == "/oauth/authorize") return Authorize(request);
  if (request.method == "POST" && request.Path() == "/oauth/token") return Token(request);
  return {.status = 404, .body = "not found"};
}

HttpReply FakeAccountService::Authorize(const HttpRequest& request) {
  Params query = ParseQuery(Query(request));
  if (Value(query, "response_type") != "code")
    return OAuthError(400, "unsupported_response_type", "response_type must be code");
  if (Value(query, "client_id") != options_.client_id)
    return OAuthError(401, "invalid_client", "unknown client");
  std::string redirect = Value(query, "redirect_uri");
  if (redirect.empty()) return OAuthError(400, "invalid_request", "redirect_uri is required");
  if (!Value(query, "code_challenge").empty() && Value(query, "code_challenge_method") != "S256")
    return OAuthError(400, "invalid_request", "only S256 challenges");
  // With exceptions off, a body that is not JSON parses to a discarded value, which is not an
  // object, so the reply is access_denied.
  json form = json::parse(request.body, nullptr, false);
  if (!form.is_object() || form.value("email", "") != kEmail ||
      form.value("password", "") != kPassword)
    return OAuthError(401, "access_denied", "wrong e-mail or password");
  std::string code = RandomToken("code-");
  {
    thread::MutexLock lock(mutex_);
    codes_[code] = {redirect, Value(query, "code_challenge")};
  }
  auto parsed = boost::urls::parse_absolute_uri(redirect);
  if (!parsed) return OAuthError(400, "invalid_request", "redirect_uri is not an address");
  boost::urls::url target(*parsed);
  target.params().append({"code", code});
  // state is appended even when the request had none, giving "state=".
  target.params().append({"state", Value(query, "state")});
  return JsonReply(200, {{"redirectUri", std::string(target.buffer())}});
}

HttpReply FakeAccountService::Token(const HttpRequest& request) {
  Params form = ParseQuery(request.body);
  const std::string grant = Value(form, "grant_type");
  {
    thread::MutexLock lock(mutex_);
    // Each request is counted by its grant_type before the hold and the credential checks, so
    // rejected requests count too.
    ++token_requests_[grant];
    // held_ counts parked requests and wakes WaitForHeldRequests; each one waits until
    // HoldTokenAnswers(false) or the destructor.
    if (hold_) {
      ++held_;
      held_changed_.NotifyAll();
      while (hold_ && !stopping_) held_changed_.Wait(mutex_);
      --held_;
    }
  }
  // The client's credentials, form-escaped inside HTTP Basic.
  std::string basic = request.Header("Authorization");
  if (basic.starts_with("Basic ")) {
    std::string expected = options_.client_id + ":" + options_.client_secret;
    // Compared with the Base64 of client_id:client_secret exactly as configured, so the header
    // must match byte for byte.
    if (basic.substr(6) != openssl::Base64(expected))
      return OAuthError(401, "invalid_client", "wrong client credentials");
  } else {
    return OAuthError(401, "invalid_client", "no client credentials");
  }

  // Lookup and erase happen under one lock, so two requests cannot both spend the same code.
  thread::MutexLock lock(mutex_);
  if (grant == "authorization_code") {
    auto it = codes_.find(Value(form, "code"));
    if (it == codes_.end()) return OAuthError(400, "invalid_grant", "unknown or used code");
    Grant granted = it->second;
    // The code is erased before the redirect and verifier checks, so a failed exchange still uses
    // it up.
    codes_.erase(it);
    if (Value(form, "redirect_uri") != granted.redirect_uri)
      return OAuthError(400, "invalid_grant", "redirect_uri differs");
    // A code stored with no challenge skips this; otherwise the verifier's SHA-256,
    // Base64Url-encoded, must equal the stored challenge.
    if (!granted.code_challenge.empty() &&
        openssl::Base64Url(openssl::Sha256(Value(form, "code_verifier"))) != granted.code_challenge)
      return OAuthError(400, "invalid_grant", "code_verifier does not match");
    return JsonReply(200, Issue(true));
  }
  if (grant == "refresh_token") {
    auto it = refresh_tokens_.find(Value(form, "refresh_token"));
    if (it == refresh_tokens_.end())
      return OAuthError(400, "invalid_grant", "refresh token expired or revoked");
    // With rotation, the used refresh token is removed and Issue adds a new one. Without rotation,
    // the old token stays valid and the answer has no refresh_token.
    if (rotate_refresh_) refresh_tokens_.erase(it);
    return JsonReply(200, Issue(rotate_refresh_));
  }
  return OAuthError(400, "unsupported_grant_type", "unknown grant");
}

// Callers hold mutex_. The answer starts as a copy of details_, and token fields then overwrite
// any details keys with the same name. When expires_in_ is zero or negative, the answer has no
// expires_in and the token never expires.
json FakeAccountService::Issue(bool with_refresh) {
  json answer = details_;
  ++issued_;
  last_access_token_ = "access-" + std::to_string(issued_) + "-" + RandomToken("");
  answer["access_token"] = last_access_token_;
  answer["token_type"] = "Bearer";
  if (with_refresh) {
    std::string refresh = RandomToken("refresh-");
    refresh_tokens_.insert(refresh);
    answer["refresh_token"] = refresh;
  }
  if (expires_in_.count() > 0) answer["expires_in"] = expires_in_.count();
  access_tokens_[last_access_token_] = expires_in_.count() > 0
                                           ? std::chrono::steady_clock::now() + expires_in_
                                           : std::chrono::steady_clock::time_point::max();
  return answer;
}

}  // namespace pellar::fakes

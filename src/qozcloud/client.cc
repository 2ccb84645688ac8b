/*
 * Sends the storage service's JSON commands over HTTP and keeps the signed-in account. The
 * constructor fixes the configuration through Prepare and builds the retrying sender from it.
 * Request posts one body and splits the reply into its answer member or an error, DoUCRequest
 * tries the storage hosts in turn, and FileCommand wraps that for callers. The account sits behind
 * a reader-writer lock, while a separate mutex and condition variable let WaitForHosts block until
 * SetAccountData supplies hosts.
 */
#include "qozcloud/client.h"

#include <iostream>

#include <nlohmann/json.hpp>

#include "qozcloud/debug_dump.h"

namespace pellar::qozcloud {
namespace {

// This client library's name and version, appended to the caller's user agent.
constexpr const char* kLibraryIdentifier = "qozcloud/1.6.2";
// The largest JSON answer read; a file tree of 2000 entries is far below it.
constexpr int64_t kMaxAnswer = int64_t{16} << 20;

// An empty user agent becomes the library identifier alone; otherwise the identifier is appended
// in parentheses. A device without an id is replaced by a new one. Dumping goes to standard output
// when no stream is set and debug dumping is on.
ClientConfig Prepare(ClientConfig config) {
  config.user_agent = config.user_agent.empty()
                          ? kLibraryIdentifier
                          : config.user_agent + " (lib: " + kLibraryIdentifier + ")";
  if (config.device.id.empty()) config.device = NewDevice();
  if (!config.dump && DebugDumpOn()) config.dump = &std::cout;
  return config;
}

// Only positive settings override the retry defaults, so zero keeps the default wait or count.
// Without a custom check, the storage policy decides what is retried.
RetryOptions RetryOptionsOf(const ClientConfig& config) {
  RetryOptions options;
  if (config.retry_wait_min.count() > 0) options.wait_min = config.retry_wait_min;
  if (config.retry_wait_max.count() > 0) options.wait_max = config.retry_wait_max;
  if (config.retry_max > 0) options.retry_max = config.retry_max;
  options.policy = config.check_retry ? config.check_retry : StorageRetryPolicy;
  options.log = config.logger;
  return options;
}

// A port is one to five decimal digits: "8080" passes, while "" and "123456" fail.
bool IsDigits(std::string_view s) {
  return !s.empty() && s.size() <= 5 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Only a host, with an optional port, may stand between "https://" and "/json/": no scheme,
// user, path, query or fragment of an account's making.
bool IsHostName(std::string_view host) {
  std::string_view name = host;
  // A bracketed literal may be followed only by ":" and a port, and inside the brackets only hex
  // digits, colons and dots are allowed. For example, "[::1]:443" passes.
  if (host.starts_with("[")) {  // an IPv6 literal
    const size_t close = host.find(']');
    if (close == host.npos) return false;
    name = host.substr(1, close - 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && IsDigits(rest.substr(1)))) return false;
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
  }
  // The last colon splits off the port, so "host:8443" checks "host". In "a:b:80" the name "a:b"
  // then fails on its colon.
  if (const size_t colon = host.rfind(':'); colon != host.npos) {
    if (!IsDigits(host.substr(colon + 1))) return false;
    name = host.substr(0, colon);
  }
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
  });
}

// Member order matters here: http_ and retrying_ are built from config_, which Prepare must finish
// first. The configuration's http pointer must be set.
Client::Client(ClientConfig config)
    : config_(Prepare(std::move(config))),
      http_(*config_.http),
      retrying_(http_, RetryOptionsOf(config_)) {}

std::unique_ptr<Client> NewClient(ClientConfig config) {
  return std::make_unique<Client>(std::move(config));
}

// The account is swapped under the write lock, then the host flag is updated under its own mutex.
// Waiters are woken only when the new account has hosts. Unsetting clears the flag, so later waits
// block again.
void Client::SetAccountData(Account account) {
  const bool hosts = !account.profile.clouds.empty();
  {
    thread::WriterLock lock(mutex_);
    account_ = std::move(account);
  }
  thread::MutexLock lock(hosts_mutex_);
  has_hosts_ = hosts;
  if (hosts) hosts_set_.NotifyAll();
}

void Client::UnsetAccountData() { SetAccountData(Account{}); }

// Waits in steps of at most one second, so a cancelled context without a deadline is noticed
// within a second. The result is whether hosts are known when the wait ends.
bool Client::WaitForHosts(const Context& ctx) const {
  const auto deadline = ctx.Deadline();
  thread::MutexLock lock(hosts_mutex_);
  while (!has_hosts_ && !ctx.Done()) {
    const auto next = Context::Clock::now() + std::chrono::seconds(1);
    hosts_set_.WaitUntil(hosts_mutex_, deadline ? std::min(*deadline, next) : next);
  }
  return has_hosts_;
}

Account Client::AccountData() const {
  thread::ReaderLock lock(mutex_);
  return account_;
}

bool Client::IsLoggedIn() const {
  thread::ReaderLock lock(mutex_);
  return !account_.profile.token.empty();
}

// A send failure returns its cause when there is one. A status below 400 needs a JSON object and
// yields its answer member as JSON text, or "" when there is none. Any other status yields the
// service's error text, with the body decoded into request_error when it is JSON.
Client::Reply Client::Request(const Context& ctx, const std::string& url,
                              const std::string& body) const {
  if (config_.dump) DumpRequest(*config_.dump, url, body);
  auto sent = retrying_.Do(ctx, {.url = url,
                                 .method = "POST",
                                 .headers = {{"Content-Type", "application/json"}},
                                 .body = body,
                                 .max_body = kMaxAnswer});
  if (!sent) {
    SendFailure& failed = sent.error();
    return {.error = failed.cause ? *failed.cause : failed.error,
            .request_error = std::move(failed.request_error)};
  }
  const curl::Response& response = *sent;
  if (config_.dump) DumpResponse(*config_.dump, response);
  // Parsing without exceptions marks bad JSON as discarded instead of throwing.
  const auto json = nlohmann::json::parse(response.body, nullptr, false);
  if (response.status < 400) {
    if (json.is_discarded() || !json.is_object()) {
      if (config_.dump) *config_.dump << "the answer is not a JSON object\n";
      return {.answer = response.body, .error = Error("the answer is not a JSON object")};
    }
    const auto answer = json.find("answer");
    return {.answer = answer == json.end() ? "" : answer->dump()};
  }
  RequestError failed{response.status, response.StatusText(), {}, response.body};
  if (json.is_discarded()) {
    if (config_.dump) *config_.dump << "the error answer is not JSON\n";
  } else if (Status s = decode::Decode(json, failed.response); !s && config_.dump) {
    *config_.dump << s.error().message() << "\n";
  }
  return {.answer = response.body, .error = Error(failed.Text()), .request_error = failed};
}

// Tries hosts from last to first and returns the first reply with no error and a non-empty answer.
// A bad host name is skipped and recorded as an error. When no host succeeds, the last failure is
// returned, and cancellation stops the loop early.
Client::Reply Client::DoUCRequest(const Context& ctx, const std::string& body,
                                  const std::vector<std::string>& hosts) const {
  Reply last;
  for (auto host = hosts.rbegin(); host != hosts.rend(); ++host) {
    if (!IsHostName(*host)) {
      last = {.error = Error("the storage host \"" + *host + "\" is not a host name",
                             ErrorCode::kInvalidArgument)};
      continue;
    }
    last = Request(ctx, "https://" + *host + "/json/", body);
    if (!last.error && !last.answer.empty()) return last;
    if (ctx.Done()) break;
  }
  return last;
}

Result<nlohmann::json> Client::FileCommand(const Context& ctx, const std::string& command,
                                           const std::vector<std::string>& hosts,
                                           const std::string& body) const {
  const std::string context = "could not run storage command \"" + command + "\"";
  // Fails before any request when no hosts are given; each failure below names the command, except
  // the service's own errors.
  if (hosts.empty()) return Fail(Error("no storage hosts").wrap(context));
  Reply reply = DoUCRequest(ctx, body, hosts);
  if (reply.request_error) return Fail(*reply.error);  // the service's own words, unchanged
  if (reply.error) return Fail(reply.error->wrap(context));
  if (reply.answer.empty()) return Fail(Error("the answer has no \"answer\" member").wrap(context));
  return nlohmann::json::parse(reply.answer);  // valid: Request wrote it
}

}  // namespace pellar::qozcloud

/*
 * Runs HTTP requests through a libcurl that is loaded at run time. Do takes a Transfer (an easy
 * handle in a multi handle of its own) from the Pool, resets it and configures it for the request.
 * It then drives the transfer with curl_multi_perform and curl_multi_poll, so the context is
 * checked every kPollMs. libcurl's header and write callbacks fill the Transfer's Response and
 * call on_head once the head is final; 2xx bodies go to the sink, and other bodies are kept up to
 * max_body. Afterwards the Transfer goes back to the Pool, which keeps up to kMaxIdle of them.
 * Ready loads libcurl once per process, and once per client it builds the trusted PEM text.
 */
#include "lib/curl/client.h"

#include <strings.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "lib/curl/library.h"
#include "lib/thread/mutex.h"

namespace pellar::curl {
namespace {

// How often a running transfer looks at its context; bounds how late a cancellation is seen.
constexpr int kPollMs = 20;
// Idle transfers (each with its open connections) kept for reuse.
constexpr size_t kMaxIdle = 16;

// The table, once Loaded has succeeded.
const Library& Lib() { return dynlib::Bound<Library>(); }

// Loads libcurl and initialises it, once for the process; its error names the library.
Status Loaded() {
  auto table = dynlib::Loaded<Library>();
  if (!table) return Fail(table.error());
  static std::once_flag once;
  // call_once runs curl_global_init a single time, however many clients and threads call Loaded.
  std::call_once(once, [&] { (*table)->curl_global_init(CURL_GLOBAL_DEFAULT); });
  return {};
}

// Maps the few curl results that callers base retries on; every other result becomes kUnknown.
ErrorCode CodeOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorCode::kNotFound;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorCode::kDeadlineExceeded;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return ErrorCode::kInvalidArgument;
    default:
      return ErrorCode::kUnknown;
  }
}

std::optional<std::string> ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The bundle this libcurl was built to trust; empty when it names none (its certificate
// folder is still used then).
const std::string& SystemBundle() {
  // Read once per process; an unreadable bundle gives empty text rather than an error.
  static const std::string bundle = [] {
    const char* path = Lib().curl_version_info(CURLVERSION_NOW)->cainfo;
    return path ? ReadText(path).value_or("") : "";
  }();
  return bundle;
}

// Header lines arrive with their line ending, so trailing \r and \n are dropped along with spaces
// and tabs.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::string Response::Header(std::string_view name) const {
  // The scan returns the first match, so a repeated header yields its first value.
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0)
      return value;
  return "";
}

std::string Response::StatusText() const {
  std::string text = std::to_string(status);
  if (!reason.empty()) text.append(" ").append(reason);
  return text;
}

// One easy handle in a multi handle of its own: the multi lets a transfer be watched and
// stopped, and keeps the connections of that handle open between requests.
struct Client::Transfer {
  // Either handle can be null; Take discards such a Transfer.
  CURL* easy = Lib().curl_easy_init();
  CURLM* multi = Lib().curl_multi_init();
  ~Transfer() {
    Lib().curl_easy_cleanup(easy);
    Lib().curl_multi_cleanup(multi);
  }

  // What the callbacks see of the request under way.
  const Request* request = nullptr;
  int64_t max_body = 0;
  Response response;
  // Set by FinishHead, so on_head runs at most once per request.
  bool head_done = false;
  // A callback can only return an error code to libcurl, so its own error is kept here, and Do
  // reports it in place of curl's write error.
  std::optional<Error> failure;  // from a callback

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {  // a new response: a redirect, 100 Continue or the last one
      // Clearing at each status line leaves only the last response's headers; after a 302 and then
      // a 200, only the 200's remain.
      t->response.headers.clear();
      t->response.reason.clear();
      auto sp = line.find(' ');
      auto sp2 = sp == line.npos ? line.npos : line.find(' ', sp + 1);
      // In "HTTP/1.1 404 Not Found" the reason starts after the second space; "HTTP/2 200" has no
      // second space, so the reason stays empty.
      if (sp2 != line.npos) t->response.reason = Trim(line.substr(sp2 + 1));
    } else if (auto colon = line.find(':'); colon != line.npos) {
      t->response.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    // Returning fewer bytes than were given would make libcurl abort the transfer.
    return size * count;
  }

  // The head is final once a body byte arrives, or once the transfer ends without one.
  Status FinishHead() {
    if (head_done) return {};
    head_done = true;
    Lib().curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    if (request->on_head) return request->on_head(response);
    return {};
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    // The first body byte finishes the head, so on_head sees the status and headers before the
    // sink gets any data, and its error aborts the transfer.
    if (Status s = t->FinishHead(); !s) {
      t->failure = s.error();
      return CURL_WRITEFUNC_ERROR;
    }
    std::string_view bytes(data, n);
    // Only 2xx bodies go to the sink. Other bodies are kept so an error can quote them, still
    // bounded by max_body.
    if (t->request->sink && t->response.status / 100 == 2) {
      if (Status s = t->request->sink(bytes); !s) {
        t->failure = s.error();
        return CURL_WRITEFUNC_ERROR;
      }
      return n;
    }
    // With a 64 MiB limit, a piece that would take the kept body past it fails the transfer with
    // kInvalidArgument.
    if (static_cast<int64_t>(t->response.body.size() + n) > t->max_body) {
      t->failure = Error("response body larger than " + std::to_string(t->max_body) + " bytes",
                         ErrorCode::kInvalidArgument);
      return CURL_WRITEFUNC_ERROR;
    }
    t->response.body.append(bytes);
    return n;
  }
};

struct Client::Pool {
  std::once_flag trust_once;
  std::string trusted_pem;  // set once, by the first request
  thread::Mutex mutex;
  std::vector<std::unique_ptr<Transfer>> idle GUARDED_BY(mutex);

  // Reuses the most recently returned Transfer. Otherwise it makes a new one outside the lock, and
  // returns null when libcurl could not make a handle.
  std::unique_ptr<Transfer> Take() {
    {
      thread::MutexLock lock(mutex);
      if (!idle.empty()) {
        auto t = std::move(idle.back());
        idle.pop_back();
        return t;
      }
    }
    auto t = std::make_unique<Transfer>();
    if (!t->easy || !t->multi) return nullptr;
    return t;
  }
  void Give(std::unique_ptr<Transfer> t) {
    thread::MutexLock lock(mutex);
    // Past kMaxIdle the Transfer is destroyed here, and its connections close with it.
    if (idle.size() < kMaxIdle) idle.push_back(std::move(t));
  }
};

Client::Client(ClientOptions options) : options_(std::move(options)), pool_(new Pool) {
  std::string extra = options_.ca_pem;
  // The CA file's text goes before ca_pem. A file that cannot be read is remembered and fails
  // every request in Do, not the constructor.
  if (!options_.ca_file.empty()) {
    if (auto text = ReadText(options_.ca_file.c_str()))
      extra = *text + "\n" + extra;
    else
      trust_error_ = Error("could not read the trusted certificates " + options_.ca_file,
                           ErrorCode::kInvalidArgument);
  }
  extra_pem_ = std::move(extra);
}

Status Client::Ready() const {
  if (Status loaded = Loaded(); !loaded) return loaded;
  // The system's bundle is named by libcurl, so it is read once libcurl is there.
  std::call_once(pool_->trust_once, [this] {
    // With no extra certificates, trusted_pem stays empty and libcurl keeps its own bundle.
    // Otherwise the system bundle comes first, because the blob replaces that bundle.
    if (!extra_pem_.empty()) pool_->trusted_pem = SystemBundle() + "\n" + extra_pem_;
  });
  return {};
}

Client::~Client() = default;

Result<Response> Client::Do(const Context& ctx, const Request& request) const {
  // A context that is already done fails before libcurl is even loaded.
  if (auto err = ctx.Err()) return Fail(*err);
  if (trust_error_) return Fail(*trust_error_);
  if (Status ready = Ready(); !ready) return Fail(ready.error());
  // trusted_pem is written only inside the call_once that Ready has completed, so reading it here
  // needs no lock.
  const std::string& trusted_pem = pool_->trusted_pem;
  std::unique_ptr<Transfer> t = pool_->Take();
  if (!t) return Fail("could not start an HTTP transfer");
  CURL* e = t->easy;
  // Reset clears every option of the previous request, so each option set below applies to this
  // request only.
  Lib().curl_easy_reset(e);  // keeps the handle's connections
  t->request = &request;
  t->max_body = request.max_body > 0 ? request.max_body : options_.max_body;
  t->response = Response{};
  t->head_done = false;
  t->failure.reset();

  // libcurl writes its detailed message into this local buffer, so the buffer is unregistered
  // before Do returns.
  char error_text[CURL_ERROR_SIZE] = "";
  Lib().curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  Lib().curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  // Redirects are limited to http and https too, so a Location with another scheme fails.
  Lib().curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  Lib().curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Without signals, libcurl's time-outs do not rely on process-wide signal handling, which many
  // threads share.
  Lib().curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  Lib().curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  Lib().curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirects));
  Lib().curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
  // A zero in the request means the client's value; a request with 0 ms on a client with 10 s
  // connects within 10 s.
  auto connect =
      request.connect_timeout.count() > 0 ? request.connect_timeout : options_.connect_timeout;
  Lib().curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  auto total = request.timeout.count() > 0 ? request.timeout : options_.timeout;
  // A zero total reaches libcurl as no limit on the whole transfer.
  Lib().curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  if (request.idle_timeout.count() > 0) {
    // Fewer than 1 byte a second for idle_timeout seconds ends the transfer, that is, nothing
    // received for that long.
    Lib().curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    Lib().curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                           static_cast<long>(request.idle_timeout.count()));
  }
  if (!options_.user_agent.empty())
    Lib().curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str());
  // With NOCOPY, libcurl reads the pool's string in place; the string is set once and lives as
  // long as the client.
  curl_blob ca_blob{const_cast<char*>(trusted_pem.data()), trusted_pem.size(), CURL_BLOB_NOCOPY};
  if (!trusted_pem.empty()) Lib().curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &ca_blob);

  if (request.method == "HEAD") {
    Lib().curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    Lib().curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else if (request.method != "GET") {
    Lib().curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // POSTFIELDS points into request.body, which outlives the transfer because Do returns only after
  // it ends. POST and PUT always send a body from memory, even an empty one.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    Lib().curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    Lib().curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(request.body.size()));
  }
  std::string range;
  if (request.range) {
    // A first of 100 and a last of 199 give "100-199"; with no last, "100-" asks for everything
    // from byte 100.
    range = std::to_string(request.range->first) + "-" +
            (request.range->last ? std::to_string(*request.range->last) : "");
    Lib().curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
  }
  // "Expect: 100-continue" would hold every larger body back for a round trip.
  curl_slist* headers = Lib().curl_slist_append(nullptr, "Expect:");
  for (const auto& [name, value] : request.headers)
    headers = Lib().curl_slist_append(headers, (name + ": " + value).c_str());
  Lib().curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  Lib().curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  Lib().curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  Lib().curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  Lib().curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

  Lib().curl_multi_add_handle(t->multi, e);
  std::optional<Error> ended;
  CURLcode code = CURLE_OK;
  // Each pass lets libcurl do what it can without blocking, then polls for at most kPollMs, so a
  // cancellation or deadline is seen within about that time.
  for (;;) {
    int running = 0;
    if (Lib().curl_multi_perform(t->multi, &running) != CURLM_OK) {
      ended = Error("could not run the HTTP transfer");
      break;
    }
    // Zero running transfers means this one ended; its result comes from the DONE message, and
    // CURLE_OK stands when no message is read.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = Lib().curl_multi_info_read(t->multi, &left))
        if (msg->msg == CURLMSG_DONE) code = msg->data.result;
      break;
    }
    // Err also ends a context whose deadline has passed, so the context's deadline applies during
    // the transfer.
    if (auto err = ctx.Err()) {
      ended = *err;
      break;
    }
    Lib().curl_multi_poll(t->multi, nullptr, 0, kPollMs, nullptr);
  }
  // The list is unset on the pooled handle before it is freed, so no freed list stays attached to
  // the handle.
  Lib().curl_multi_remove_handle(t->multi, e);
  Lib().curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  Lib().curl_slist_free_all(headers);

  std::optional<Error> failure = std::move(t->failure);
  // Only a clean finish settles the head, so on_head is never called for a transfer that failed.
  if (!ended && !failure && code == CURLE_OK) {
    if (Status s = t->FinishHead(); !s) {  // a response without a body
      failure = s.error();
    } else {
      char* url = nullptr;
      Lib().curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &url);
      if (url) t->response.url = url;
    }
  }
  Response response = std::move(t->response);
  // The text is copied while the local error buffer is still registered and in scope.
  std::string text = error_text[0] ? error_text : Lib().curl_easy_strerror(code);
  Lib().curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  // Clearing the pointer keeps no reference to the caller's Request in the pooled Transfer.
  t->request = nullptr;
  // A handle stopped mid-transfer has dropped that connection; the handle is still reusable.
  pool_->Give(std::move(t));

  // An ended context comes first, then a callback's error (which caused curl's write error), then
  // curl's own code.
  if (ended) return Fail(*ended);
  if (failure) return Fail(*failure);
  if (code != CURLE_OK) {
    return Fail(Error(text, CodeOf(code)));
  }
  return response;
}

}  // namespace pellar::curl

#pragma once
// The retrying HTTP client beneath the storage commands: sends a request again after a
// transport failure or a status that the retry policy calls passing, waiting twice as long
// each time, and gives up after the last retry with an error that names the last cause.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "lib/curl/client.h"
#include "lib/errors/error.h"
#include "qozcloud/records.h"

namespace pellar::qozcloud {

// What a retry policy decides about one attempt; `error` is the cause kept for the give-up,
// or the failure itself when it stops.
struct RetryDecision {
  bool retry = false;
  std::optional<Error> error;
  std::optional<RequestError> request_error;  // when `error` is one
};

// Given the attempt's answer (null after a transport failure) and its transport error (null
// when answered).
using RetryPolicy =
    std::function<RetryDecision(const Context&, const curl::Response*, const Error*)>;

// The retrying client's own policy: stops once the context has ended; tries again after a
// transport failure that trying again can mend, and on 429 and 5xx except 501.
RetryDecision DefaultRetryPolicy(const Context& ctx, const curl::Response* response,
                                 const Error* error);
// The storage service's: a name that does not resolve stops at once, and so does a 503 whose
// answer status is 1-4 or 6-9 (with a RequestError); the rest as DefaultRetryPolicy.
RetryDecision StorageRetryPolicy(const Context& ctx, const curl::Response* response,
                                 const Error* error);

// The wait after attempt `attempt` (from 0): `min` doubled per attempt, at most `max`; a 429 or
// 503 answer's "Retry-After" in whole seconds instead.
std::chrono::milliseconds Backoff(std::chrono::milliseconds min, std::chrono::milliseconds max,
                                  int attempt, const curl::Response* response);

// How a request failed for good.
struct SendFailure {
  Error error;                 // the give-up error (or the handler's)
  std::optional<Error> cause;  // the last cause, when there is one
  std::optional<RequestError> request_error;
};
using SendResult = std::expected<curl::Response, SendFailure>;
// Replaces the give-up error: given the last answer (if any), the last cause and the attempts.
using ErrorHandler =
    std::function<SendResult(const curl::Response*, const std::optional<Error>&, int attempts)>;

struct RetryOptions {
  std::chrono::milliseconds wait_min = std::chrono::seconds(1);
  std::chrono::milliseconds wait_max = std::chrono::seconds(30);
  int retry_max = 4;
  RetryPolicy policy = DefaultRetryPolicy;
  std::function<void(std::string_view)> log;  // discarded when not set
};

class RetryingClient {
 public:
  RetryingClient(const curl::Client& http, RetryOptions options)
      : http_(http), options_(std::move(options)) {}

  // Installs the handler before any request is sent.
  void SetErrorHandler(ErrorHandler handler) { handler_ = std::move(handler); }

  // At most 1 + retry_max attempts; the context also ends the waits.
  SendResult Do(const Context& ctx, const curl::Request& request) const;

 private:
  const curl::Client& http_;
  RetryOptions options_;
  ErrorHandler handler_;
};

}  // namespace pellar::qozcloud

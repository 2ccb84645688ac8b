/*
 * Decides, attempt by attempt, whether a storage request goes out again, and runs that loop. Do
 * hands each answer or transport error to the options' policy and waits as Backoff says. When the
 * loop stops without a plain answer, Do passes the last cause to the error handler or wraps it in
 * the give-up error.
 */
#include "qozcloud/retry.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "lib/utils/backoff.h"

namespace pellar::qozcloud {

RetryDecision DefaultRetryPolicy(const Context& ctx, const curl::Response* response,
                                 const Error* error) {
  // Checked first, so an ended context stops even an attempt that was answered.
  if (auto done = ctx.Err()) return {.error = *done};
  if (error) {
    if (error->is(ErrorCode::kInvalidArgument) || error->is(ErrorCode::kCanceled))
      return {.error = *error};
    return {.retry = true};
  }
  const long status = response->status;
  // Any status not listed here, 404 included, stops without an error, and Do then returns that
  // answer as a success.
  return {.retry = status == 429 || status == 0 || (status >= 500 && status != 501)};
}

RetryDecision StorageRetryPolicy(const Context& ctx, const curl::Response* response,
                                 const Error* error) {
  if (error && error->is(ErrorCode::kNotFound)) return {.error = *error};
  if (!error && response->status == 503) {
    Response decoded;
    auto json = nlohmann::json::parse(response->body, nullptr, false);
    // A 503 body that cannot be read is still retried, and its error is kept as the cause in case
    // the retries run out.
    if (json.is_discarded())
      return {.retry = true, .error = Error("could not decode the 503 answer: not JSON")};
    if (Status s = decode::Decode(json, decoded); !s)
      return {.retry = true, .error = s.error().wrap("could not decode the 503 answer")};
    const int64_t status = decoded.answer.status;
    // Answer status 0, 5, or 10 and above falls through to the default policy, which retries it as
    // a 5xx.
    if ((status >= 1 && status <= 4) || (status >= 6 && status <= 9)) {
      RequestError failed{response->status, response->StatusText(), decoded, response->body};
      return {.error = Error(failed.Text()), .request_error = std::move(failed)};
    }
  }
  return DefaultRetryPolicy(ctx, response, error);
}

std::chrono::milliseconds Backoff(std::chrono::milliseconds min, std::chrono::milliseconds max,
                                  int attempt, const curl::Response* response) {
  if (response && (response->status == 429 || response->status == 503)) {
    const std::string after = response->Header("Retry-After");
    int64_t seconds = 0;
    auto [end, ec] = std::from_chars(after.data(), after.data() + after.size(), seconds);
    // Only a value that is wholly a non-negative integer counts: "7" waits 7000 ms, while "7s" or
    // a date falls back to doubling. `max` does not bound this wait.
    if (!after.empty() && ec == std::errc() && end == after.data() + after.size() && seconds >= 0)
      return std::chrono::seconds(seconds);
  }
  return utils::DoublingBackoff(min, max, attempt);
}

SendResult RetryingClient::Do(const Context& ctx, const curl::Request& request) const {
  int attempts = 0;
  Result<curl::Response> answer;
  RetryDecision decision;
  for (int i = 0;; ++i) {
    ++attempts;
    answer = http_.Do(ctx, request);
    decision =
        options_.policy(ctx, answer ? &*answer : nullptr, answer ? nullptr : &answer.error());
    // With retry_max 4 this breaks at i == 4, after five attempts, with no wait after the last
    // one.
    if (!decision.retry || options_.retry_max - i <= 0) break;
    const auto wait = Backoff(options_.wait_min, options_.wait_max, i, answer ? &*answer : nullptr);
    if (options_.log)
      options_.log(request.method + " " + request.url + ": retrying in " +
                   std::to_string(wait.count()) + " ms (" + std::to_string(options_.retry_max - i) +
                   " left)");
    if (ctx.WaitFor(wait))
      return std::unexpected(SendFailure{.error = *ctx.Err(), .cause = ctx.Err()});
  }
  if (answer && !decision.error && !decision.retry) return std::move(*answer);

  std::optional<Error> cause = decision.error;
  // Without a decision error, the last transport error becomes the cause; an answer still being
  // retried at the end leaves no cause.
  if (!cause && !answer) cause = answer.error();
  if (handler_) return handler_(answer ? &*answer : nullptr, cause, attempts);
  std::string text = request.method + " " + request.url + " giving up after " +
                     std::to_string(attempts) + " attempt(s)";
  Error give_up(text);
  if (cause) give_up = cause->wrap(text);
  return std::unexpected(SendFailure{.error = std::move(give_up),
                                     .cause = std::move(cause),
                                     .request_error = std::move(decision.request_error)});
}

}  // namespace pellar::qozcloud

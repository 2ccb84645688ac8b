/*
 * Checks the wait between attempts and the two retry policies. The tests cover which transport
 * failures, HTTP statuses and storage answer codes are retried or end with an error, and that a
 * cancelled context stops any retry.
 */
#include "qozcloud/retry.h"

#include <gtest/gtest.h>

namespace pellar::qozcloud {
namespace {

using namespace std::chrono_literals;

// The wait doubles from the base per attempt: 500, 1000, 2000 and 4000 ms, then 8000 capped to 5
// s; attempt 70 still gives 5 s. A Retry-After in seconds on a 503 replaces the doubling, giving 3
// s even at attempt 4. A date value, or the header on a 500, falls back to doubling.
TEST(BackoffTest, DoublesUpToTheLimitUnlessTheServiceSaysWhen) {
  const curl::Response busy{.status = 503, .headers = {{"Retry-After", "3"}}};
  const curl::Response busy_date{.status = 503, .headers = {{"Retry-After", "Wed, 21 Oct"}}};
  const curl::Response failing{.status = 500, .headers = {{"Retry-After", "3"}}};
  struct Case {
    int attempt;
    const curl::Response* response;
    std::chrono::milliseconds wait;
  } cases[] = {
      {0, nullptr, 500ms},     {1, nullptr, 1000ms},  {2, nullptr, 2000ms}, {3, nullptr, 4000ms},
      {4, nullptr, 5000ms},    {70, nullptr, 5000ms}, {0, &busy, 3000ms},   {4, &busy, 3000ms},
      {1, &busy_date, 1000ms}, {1, &failing, 1000ms},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Backoff(500ms, 5s, c.attempt, c.response), c.wait) << c.attempt;
}

TEST(RetryPolicyTest, DecidesByFailureAndStatus) {
  const Context ctx = Context::Background();
  const Error unresolved("could not resolve", ErrorCode::kNotFound);
  const Error untrusted("bad certificate", ErrorCode::kInvalidArgument);
  const Error refused("connection refused");
  auto answer = [](long status, std::string body = "") {
    return curl::Response{.status = status, .reason = "R", .body = std::move(body)};
  };
  // The storage policy stops on the not-found (unresolved host) and invalid-argument (bad
  // certificate) failures and keeps the error, but retries a refused connection. The default
  // policy retries even the unresolved host.
  EXPECT_FALSE(StorageRetryPolicy(ctx, nullptr, &unresolved).retry);
  EXPECT_TRUE(StorageRetryPolicy(ctx, nullptr, &unresolved).error);
  EXPECT_FALSE(StorageRetryPolicy(ctx, nullptr, &untrusted).retry);
  EXPECT_TRUE(StorageRetryPolicy(ctx, nullptr, &refused).retry);
  EXPECT_TRUE(DefaultRetryPolicy(ctx, nullptr, &unresolved).retry);

  // 200, 404 and 501 are not retried, while 500 and 429 are. On a 503 the storage answer status
  // decides: 5 is retried, while 7 and 9 stop with an error. A body that does not decode is
  // retried with its error kept.
  struct Case {
    long status;
    std::string body;
    bool retry, error;
  } cases[] = {
      {200, "", false, false},
      {404, "", false, false},
      {501, "", false, false},
      {500, "", true, false},
      {429, "", true, false},
      {503, R"({"answer":{"status":5}})", true, false},
      {503, R"({"answer":{"status":7}})", false, true},
      {503, R"({"answer":{"status":9}})", false, true},
      {503, "down", true, true},  // the decoding error is kept as the cause
  };
  for (const Case& c : cases) {
    const curl::Response r = answer(c.status, c.body);
    RetryDecision d = StorageRetryPolicy(ctx, &r, nullptr);
    EXPECT_EQ(d.retry, c.retry) << c.status << " " << c.body;
    EXPECT_EQ(d.error.has_value(), c.error) << c.status << " " << c.body;
  }
  const curl::Response seven = answer(503, R"({"answer":{"status":7}})");
  auto stopped = StorageRetryPolicy(ctx, &seven, nullptr);
  // The stopping error carries both the HTTP code and the decoded answer's status.
  ASSERT_TRUE(stopped.request_error);
  EXPECT_EQ(stopped.request_error->code, 503);
  EXPECT_EQ(stopped.request_error->response.answer.status, 7);

  Context done = Context::WithCancel(ctx);
  done.Cancel();
  // A cancelled context ends retrying even for a failure the policy would otherwise try again.
  EXPECT_FALSE(DefaultRetryPolicy(done, nullptr, &refused).retry);
}

}  // namespace
}  // namespace pellar::qozcloud

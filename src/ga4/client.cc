/*
 * Builds and sends measurement-protocol requests. New checks its arguments before constructing, so
 * every Client has a valid id, a secret and an HTTP client. Send adds the id and secret to the
 * address, posts the encoded payload through the shared HTTP client, and masks the secret in any
 * transport error text.
 */
#include "ga4/client.h"

namespace pellar::ga4 {
namespace {

constexpr const char* kPath = "/mp/collect";
constexpr const char* kPrefix = "G-";

// `text` with every occurrence of `secret` masked.
std::string Masked(std::string text, const std::string& secret) {
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
    text.replace(at, secret.size(), "***");
  return text;
}

}  // namespace

Result<std::unique_ptr<Client>> Client::New(std::string measurement_id, std::string api_secret,
                                            ClientOptions options) {
  // The checks run before construction, so Send can use the options' HTTP client without testing
  // it.
  if (!measurement_id.starts_with(kPrefix))
    return Fail("invalid measurement id: " + measurement_id +
                    ", a valid measurement id must have the prefix \"" + kPrefix + "\"",
                ErrorCode::kInvalidArgument);
  if (api_secret.empty())
    return Fail("can't create client with empty api secret", ErrorCode::kInvalidArgument);
  if (!options.http)
    return Fail("can't create client without an HTTP client", ErrorCode::kInvalidArgument);
  return std::unique_ptr<Client>(
      new Client(std::move(measurement_id), std::move(api_secret), std::move(options)));
}

Client::Client(std::string measurement_id, std::string api_secret, ClientOptions options)
    : measurement_id_(std::move(measurement_id)),
      api_secret_(std::move(api_secret)),
      options_(std::move(options)) {}

Status Client::Send(const Payload& payload) const {
  // debug_mode_ is atomic, so DebugMode may be switched from another thread while Send runs.
  std::string path = debug_mode_ ? std::string("/debug") + kPath : kPath;
  // The id and the secret go into the query as they are, without escaping.
  std::string url = "https://" + options_.host + path + "?measurement_id=" + measurement_id_ +
                    "&api_secret=" + api_secret_;
  // The background context gives no cancellation, so the request is bounded by options_.timeout,
  // and the reply body is capped at 64 KiB.
  auto reply =
      options_.http->Do(Context::Background(), {.url = std::move(url),
                                                .method = "POST",
                                                .headers = {{"Content-Type", "application/json"}},
                                                .body = Encode(payload),
                                                .timeout = options_.timeout,
                                                .max_body = 64 * 1024});
  // The transport's error text may quote the address, so every copy of the secret in it is masked
  // while its error code is kept.
  if (!reply)
    return Fail(Error(Masked(reply.error().message(), api_secret_), reply.error().code()));
  // For example, 204 succeeds and 301 fails; the reply body is not looked at.
  if (reply->status < 200 || reply->status > 299)
    return Fail("unexpected response status code: " + std::to_string(reply->status) +
                ", expect: 2XX");
  return {};
}

}  // namespace pellar::ga4

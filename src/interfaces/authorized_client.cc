/*
 * Implements the token flow of AuthorizedClient. Do takes a token from Fresh and sends through
 * Send; on a 401 it renews the token through Refresh and sends once more.
 */
#include "interfaces/authorized_client.h"

namespace pellar::interfaces {

AuthorizedClient::AuthorizedClient(std::shared_ptr<TokenClient> tokens, const curl::Client& http)
    : tokens_(std::move(tokens)), http_(http) {}

Result<curl::Response> AuthorizedClient::Do(const Context& ctx, const Builder& build) const {
  auto token = tokens_->Fresh();
  if (!token) return Wrap(token, "could not authorize the request");
  auto reply = Send(ctx, build, *token);
  // With no token carried nothing was refused, so no renewal is tried.
  if (!reply || reply->status != 401 || token->empty()) return reply;
  // The service no longer takes the token (revoked, or expired earlier than announced).
  if (!tokens_->Refresh(*token)) return reply;
  // Get may return a token that another thread renewed meanwhile.
  return Send(ctx, build, tokens_->Get());
}

Result<curl::Response> AuthorizedClient::Send(const Context& ctx, const Builder& build,
                                              const std::string& token) const {
  curl::Request request = build(token);
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
  return http_.Do(ctx, request);
}

}  // namespace pellar::interfaces

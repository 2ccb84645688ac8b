#pragma once
// HTTP requests made in the signed-in user's name. Each request is built around the access
// token it is to carry, which the token source gives: one that would expire within the
// validity margin is renewed first, and a request the service refuses with 401 is built again
// around a renewed token and sent once more.
//
//   interfaces::AuthorizedClient http(tokens, process_http);  // over the process's one client
//   auto reply = http.Do(ctx, [&](const std::string& token) {
//     return curl::Request{.url = address, .method = "POST",
//                          .headers = {{"X-Nimb-Access-Token", token}}, .body = image};
//   });
//
// Every request also carries "Authorization: Bearer <token>" while there is a token. Without
// a stored token the request goes without one. A renewal that fails before the request fails
// the request; after a 401 the refused reply is given back.

#include <functional>
#include <memory>
#include <string>

#include "interfaces/token_client.h"
#include "lib/context/context.h"
#include "lib/curl/client.h"

namespace pellar::interfaces {

class AuthorizedClient {
 public:
  using Builder = std::function<curl::Request(const std::string& token)>;

  // `http` must outlive this client.
  AuthorizedClient(std::shared_ptr<TokenClient> tokens, const curl::Client& http);

  // Safe from any number of threads.
  Result<curl::Response> Do(const Context& ctx, const Builder& build) const;

 private:
  Result<curl::Response> Send(const Context& ctx, const Builder& build,
                              const std::string& token) const;

  std::shared_ptr<TokenClient> tokens_;
  const curl::Client& http_;
};

}  // namespace pellar::interfaces

#pragma once
// The OAuth 2.0 client of the maker's account service: the authorization address of the
// authorization-code flow (with PKCE, S256) and the two grants at the token endpoint.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/parse_extra.h"
#include "lib/context/context.h"
#include "lib/curl/client.h"
#include "lib/errors/error.h"

namespace pellar::account {

struct OAuthConfig {
  std::string client_id;
  std::string client_secret;
  std::string account_service_url;  // base address: "https://account.example.com"
  std::string redirect_url;         // empty until the callback server listens

  std::string AuthURL() const { return account_service_url + "/oauth/authorize"; }
  std::string TokenURL() const { return account_service_url + "/oauth/token"; }
  // Fails, naming what is missing, unless the identifier, the secret and the address are set.
  Status Check() const;
};

// One value in the form encoding: unreserved characters kept, a blank as "+", others %XX.
std::string FormEscape(std::string_view text);
// The form encoding of query values and request bodies: "a=1&b=x+y", in the given order.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& values);

// The address the user signs in at, the query keys sorted.
std::string AuthCodeURL(const OAuthConfig& config, std::string_view state,
                        std::string_view code_challenge);

// Reads the token endpoint's answer: an error answer ({"error", "error_description"}) or a
// JSON object with a non-empty "access_token"; "expires_in" (seconds from `now`) gives the
// expiry.
Result<TokenAnswer> ReadTokenAnswer(long status, std::string_view body,
                                    std::chrono::system_clock::time_point now);

// Posts one grant (the form, "grant_type" first) to the token endpoint with the client's
// credentials as HTTP Basic authentication, within `ctx`.
Result<TokenAnswer> RequestToken(const curl::Client& http, const OAuthConfig& config,
                                 const std::vector<std::pair<std::string, std::string>>& form,
                                 const Context& ctx, std::chrono::system_clock::time_point now);

}  // namespace pellar::account

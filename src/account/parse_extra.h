#pragma once
// The account information that travels with a freshly received token.

#include <nlohmann/json.hpp>

#include "account/info.h"

namespace pellar::account {

// A token as the token endpoint answered it: the token, and the whole answer object whose
// further members ("userId", "fileCloud", "gaParams" ...) are its extra fields. The extra
// fields live only in memory.
struct TokenAnswer {
  OAuthToken token;
  nlohmann::json extra = nlohmann::json::object();
};

// An Info holding the token and the user's details from the extra fields. A member of
// another kind than expected counts as absent. An "expiry" text replaces the token's expiry;
// one that cannot be read is logged and leaves the token without expiry.
Info ParseExtra(const TokenAnswer& answer);

}  // namespace pellar::account

#pragma once
// Account secrets never reach the log: a copy of a value for logging with them hidden.

#include <nlohmann/json.hpp>

namespace pellar::rpc {

// `value` with the members "cloudToken", "OAuthToken", "accessToken", "authData",
// "access_token" and "refresh_token" (in any letter case, at any depth) replaced by
// "[redacted]".
nlohmann::json RedactSecrets(const nlohmann::json& value);

}  // namespace pellar::rpc

/*
 * Makes a copy of a JSON value for logging with account secrets hidden. IsSecret matches a key
 * against six names, ignoring letter case. Redact walks objects and arrays depth-first and
 * replaces a secret member's whole value without looking inside it.
 */
#include "rpc/redact.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace pellar::rpc {
namespace {

bool IsSecret(std::string_view key) {
  static constexpr std::string_view kSecrets[] = {"cloudToken", "OAuthToken",   "accessToken",
                                                  "authData",   "access_token", "refresh_token"};
  return std::ranges::any_of(kSecrets, [&](std::string_view secret) {
    // Equal needs equal lengths, so "accessTokens" is no match; the unsigned char parameters keep
    // tolower defined for bytes above 127.
    return std::ranges::equal(key, secret, [](unsigned char a, unsigned char b) {
      return std::tolower(a) == std::tolower(b);
    });
  });
}

void Redact(nlohmann::json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (IsSecret(it.key())) {
        *it = "[redacted]";
      } else {
        Redact(*it);
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) Redact(element);
  }
}

}  // namespace

nlohmann::json RedactSecrets(const nlohmann::json& value) {
  // Redacts a copy, so the caller's value stays as it was.
  nlohmann::json copy = value;
  Redact(copy);
  return copy;
}

}  // namespace pellar::rpc

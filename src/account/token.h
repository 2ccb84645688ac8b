#pragma once
// When an OAuth token may be used, and the time form of its expiry.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/info.h"
#include "lib/errors/error.h"

namespace pellar::account {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// A token is valid when it is present, its access token is not empty and it has not expired.
// One without an expiry never expires; one with an expiry counts as expired from 10 seconds
// before it. An expiry that cannot be read counts as expired.
bool IsValid(const std::optional<OAuthToken>& token, std::chrono::system_clock::time_point now);

// Reads a UTC time written as 2023-03-08T15:13:36Z, with an optional fraction of the second
// after a point or a comma (2023-03-08T15:13:36.123Z).
Result<std::chrono::system_clock::time_point> ParseUtcTime(std::string_view text);
// The form ParseUtcTime reads, with the fraction's trailing zeros left out.
std::string FormatUtcTime(std::chrono::system_clock::time_point time);

}  // namespace pellar::account

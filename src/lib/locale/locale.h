#pragma once
// Locale codes such as "en-US" or "pt_BR": letters, a hyphen or underscore, letters.

#include <optional>
#include <regex>
#include <string>
#include <string_view>

namespace pellar::locale {

// "([a-zA-Z]+)([-_])([a-zA-Z]+)": group 1 the language, 2 the separator, 3 the region.
const std::regex& Pattern();

// Group 1 of the first match in the code ("en" of "en-US"); nothing without a match.
std::optional<std::string> Language(std::string_view code);

}  // namespace pellar::locale

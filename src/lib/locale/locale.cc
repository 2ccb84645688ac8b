/*
 * Builds the regex once, on first use, and never frees it; Language searches anywhere in the code,
 * so "x en_GB" gives "en".
 */
#include "lib/locale/locale.h"

namespace pellar::locale {

const std::regex& Pattern() {
  static const std::regex* pattern = new std::regex("([a-zA-Z]+)([-_])([a-zA-Z]+)");
  return *pattern;
}

std::optional<std::string> Language(std::string_view code) {
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(code.begin(), code.end(), match, Pattern())) return std::nullopt;
  return match[1].str();
}

}  // namespace pellar::locale

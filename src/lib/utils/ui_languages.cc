/*
 * Derives interface language codes from the locale variables. LANGUAGE entries come first and the
 * message locale last; each becomes a tag, and every two-by-two code found in it is kept once, in
 * that order.
 */
#include "lib/utils/ui_languages.h"

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string_view>

namespace pellar::utils {
namespace {

// "de_DE.UTF-8@euro" becomes "de-DE".
std::string LanguageTag(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

std::string_view Get(const Environment& env, const char* name) {
  const char* value = env(name);
  return value ? value : "";
}

}  // namespace

std::vector<std::string> UILanguages(const Environment& env) {
  std::string_view locale = Get(env, "LC_ALL");
  if (locale.empty()) locale = Get(env, "LC_MESSAGES");
  if (locale.empty()) locale = Get(env, "LANG");
  // A C or POSIX message locale gives no languages, even when LANGUAGE is set.
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return {};

  std::vector<std::string> candidates;
  std::string_view list = Get(env, "LANGUAGE");
  // The <= bound lets an empty or trailing segment still yield a candidate. An unset LANGUAGE
  // gives one empty candidate, and "de:en_GB" gives "de" and "en-GB".
  for (size_t start = 0; start <= list.size();) {
    size_t end = std::min(list.find(':', start), list.size());
    candidates.push_back(LanguageTag(list.substr(start, end - start)));
    start = end + 1;
  }
  candidates.push_back(LanguageTag(locale));

  // A bare "de" has no match and is dropped; a code that is already listed keeps its earlier
  // place.
  static const std::regex kCode(R"(\w{2}-\w{2})");
  std::vector<std::string> languages;
  for (const std::string& candidate : candidates) {
    for (std::sregex_iterator m(candidate.begin(), candidate.end(), kCode), end; m != end; ++m)
      if (std::find(languages.begin(), languages.end(), m->str()) == languages.end())
        languages.push_back(m->str());
  }
  return languages;
}

std::vector<std::string> UILanguages() {
  return UILanguages([](const char* name) { return std::getenv(name); });
}

}  // namespace pellar::utils

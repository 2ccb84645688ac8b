/*
 * Tests UILanguages with a fake environment. From answers each lookup from a map and returns null
 * for names not in it, so each case sets exactly the variables it lists. The cases show LC_ALL
 * winning over LC_MESSAGES and LANG, and LANGUAGE's colon-separated list coming before the locale.
 * They also show locale codes turned into hyphenated tags with the encoding and the @ modifier
 * dropped, and C, POSIX or no locale giving no languages.
 */
#include "lib/utils/ui_languages.h"

#include <gtest/gtest.h>

#include <map>

namespace pellar::utils {
namespace {

using Vars = std::map<std::string, std::string>;
using Codes = std::vector<std::string>;

std::vector<std::string> From(const Vars& vars) {
  // The returned pointer points into the map's string, which outlives the UILanguages call.
  return UILanguages([&](const char* name) -> const char* {
    auto found = vars.find(name);
    return found == vars.end() ? nullptr : found->second.c_str();
  });
}

TEST(UILanguagesTest, ReadsTheLanguagesFromTheLocaleSettings) {
  struct Case {
    Vars vars;
    Codes want;
  } cases[] = {
      {{{"LANG", "en_US.UTF-8"}}, {"en-US"}},
      {{{"LANGUAGE", "en_US:de_DE"}, {"LANG", "de_DE.UTF-8"}}, {"en-US", "de-DE"}},
      {{{"LANGUAGE", "fr:pt_BR"}, {"LANG", "fr_FR.UTF-8"}}, {"pt-BR", "fr-FR"}},
      {{{"LC_ALL", "sv_SE.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "en_US"}}, {"sv-SE"}},
      {{{"LC_MESSAGES", "de_AT@euro"}, {"LANG", "en_US"}}, {"de-AT"}},
      {{{"LANG", "C"}}, {}},
      {{{"LANGUAGE", "en_US"}, {"LC_ALL", "POSIX"}}, {}},  // LANGUAGE counts only beside a locale
      {{{"LANG", "C.UTF-8"}}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(From(c.vars), c.want);
}

}  // namespace
}  // namespace pellar::utils

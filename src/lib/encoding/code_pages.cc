// The legacy code page of a language: what Windows calls the ANSI code page of its locale, the
// set that programs of a system in that language wrote tags, sheets and file names in.
#include <algorithm>
#include <cctype>
#include <string>

#include "lib/encoding/encoding.h"
#include "lib/locale/locale.h"

namespace pellar::encoding {
namespace {

struct CodePage {
  std::string_view language;  // ISO 639-1, lower case
  std::string_view name;      // the IANA name or alias the decoder knows it by
};

constexpr std::string_view kWestern = "windows-1252";

constexpr CodePage kCodePages[] = {
    {"be", "windows-1251"}, {"bg", "windows-1251"}, {"kk", "windows-1251"}, {"mk", "windows-1251"},
    {"ru", "windows-1251"}, {"uk", "windows-1251"}, {"bs", "windows-1250"}, {"cs", "windows-1250"},
    {"hr", "windows-1250"}, {"hu", "windows-1250"}, {"pl", "windows-1250"}, {"ro", "windows-1250"},
    {"sk", "windows-1250"}, {"sl", "windows-1250"}, {"sq", "windows-1250"}, {"el", "windows-1253"},
    {"az", "windows-1254"}, {"tr", "windows-1254"}, {"ja", "CP932"},  // Windows's Shift-JIS
    {"zh", "GBK"},
};

// "ru" of "ru-RU", "pl_PL" or "ru", in lower case.
std::string LanguageOf(std::string_view code) {
  std::string language = locale::Language(code).value_or(std::string(code));
  std::ranges::transform(language, language.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return language;
}

}  // namespace

Encoding LegacyCodePage(std::string_view ui_language) {
  const std::string language = LanguageOf(ui_language);
  for (const CodePage& page : kCodePages) {
    if (page.language == language) return {std::string(page.name)};
  }
  return {std::string(kWestern)};
}

}  // namespace pellar::encoding

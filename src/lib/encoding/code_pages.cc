// The legacy code page of a language: what Windows calls the ANSI code page of its locale, the
// set that programs of a system in that language wrote tags, sheets and file names in.
#include "lib/encoding/code_pages.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>
#include <vector>

#include "lib/encoding/encoding.h"

namespace pellar::encoding {
namespace {

struct LanguagePage {
  std::string_view language;  // ISO 639-1, lower case
  // The row holds only for a code with one of these subtags (script or region), any case;
  // every code of the language when empty.
  std::initializer_list<std::string_view> subtags;
  CodePage page;
};

// The first row that fits a code holds.
const LanguagePage kPages[] = {
    {"be", {}, {"windows-1251"}},
    {"bg", {}, {"windows-1251"}},
    {"kk", {}, {"windows-1251"}},
    {"ky", {}, {"windows-1251"}},
    {"mk", {}, {"windows-1251"}},
    {"mn", {}, {"windows-1251"}},
    {"ru", {}, {"windows-1251"}},
    {"tg", {}, {"windows-1251"}},
    {"uk", {}, {"windows-1251"}},
    {"sr", {"Cyrl"}, {"windows-1251"}},
    {"bs", {}, {"windows-1250", U"čćđšž"}},
    {"cs", {}, {"windows-1250", U"áčďéěíňóřšťúůýž"}},
    {"hr", {}, {"windows-1250", U"čćđšž"}},
    {"hu", {}, {"windows-1250", U"áéíóöőúüű"}},
    {"pl", {}, {"windows-1250", U"ąćęłńóśźż"}},
    {"ro", {}, {"windows-1250", U"ăâîşţșț"}},
    {"sk", {}, {"windows-1250", U"áäčďéíĺľňóôŕšťúýž"}},
    {"sl", {}, {"windows-1250", U"čšž"}},
    {"sq", {}, {"windows-1250", U"çë"}},
    {"sr", {}, {"windows-1250", U"čćđšž"}},  // Serbian in Latin letters
    {"el", {}, {"windows-1253"}},
    {"az", {}, {"windows-1254", U"çəğıöşü"}},
    {"tr", {}, {"windows-1254", U"çğıöşü"}},
    {"he", {}, {"windows-1255"}},
    {"yi", {}, {"windows-1255"}},
    {"ar", {}, {"windows-1256"}},
    {"fa", {}, {"windows-1256"}},
    {"ur", {}, {"windows-1256"}},
    {"et", {}, {"windows-1257", U"äõöüšž"}},
    {"lt", {}, {"windows-1257", U"ąčęėįšųūž"}},
    {"lv", {}, {"windows-1257", U"āčēģīķļņšūž"}},
    {"th", {}, {"windows-874"}},
    {"vi", {}, {"windows-1258"}},
    {"ja", {}, {"CP932"}},                          // Windows's Shift-JIS
    {"ko", {}, {"CP949"}},                          // Unified Hangul Code
    {"zh", {"Hant", "TW", "HK", "MO"}, {"CP950"}},  // Traditional Chinese: Windows's Big5
    {"zh", {}, {"GBK"}},
};

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// "zh", "hant", "tw" of "zh-Hant-TW" or "zh_Hant_TW", in lower case.
std::vector<std::string> Subtags(std::string_view code) {
  std::vector<std::string> subtags;
  for (size_t start = 0; start <= code.size();) {
    const size_t end = std::min(code.find_first_of("-_", start), code.size());
    subtags.push_back(Lowered(code.substr(start, end - start)));
    start = end + 1;
  }
  return subtags;
}

bool Fits(const LanguagePage& row, const std::vector<std::string>& subtags) {
  if (subtags.front() != row.language) return false;
  if (row.subtags.size() == 0) return true;
  return std::ranges::any_of(row.subtags, [&](std::string_view wanted) {
    return std::ranges::find(subtags.begin() + 1, subtags.end(), Lowered(wanted)) != subtags.end();
  });
}

}  // namespace

CodePage CodePageOf(std::string_view ui_language) {
  const std::vector<std::string> subtags = Subtags(ui_language);
  for (const LanguagePage& row : kPages) {
    if (Fits(row, subtags)) return row.page;
  }
  return {kWestern};
}

Encoding LegacyCodePage(std::string_view ui_language) {
  return {std::string(CodePageOf(ui_language).name)};
}

}  // namespace pellar::encoding

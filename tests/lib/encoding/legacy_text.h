#pragma once
// Text in the legacy character sets, made by the iconv tool at test time.

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "lib/utils/ui_languages.h"

namespace pellar::testing {

// 90 characters of Russian prose, long enough for libenca to judge.
inline const std::string kRussian =
    "Широкая электрификация южных губерний даст мощный толчок подъёму сельского хозяйства. "
    "Съешь же ещё этих мягких французских булок да выпей чаю.";

// Western text that Latin-1 holds, as rippers wrote it for French, German and Spanish discs.
inline const std::string kFrench =
    "Édith Piaf: Non, je ne regrette rien, l'Hymne à l'amour. Déjà vu, garçon naïf, señor Müller.";
// Text that only Windows-1252 holds of the 8-bit sets: typographic quotes, dashes, the euro.
inline const std::string kTypographic = "L’Hymne à l’amour – « Mon légionnaire » — 5 € l’œuvre…";

// Western text of every length that rippers wrote in Latin-1, and in Windows-1252 with its
// typographic marks: what a Western disc's tags and sheets hold.
inline const std::string kWesternProse =
    "Café Noël, Chansons françaises: Édith Piaf à l'Olympia, déjà vu, señor Müller, Ärzte, "
    "garçon naïf, crème brûlée.";
inline const std::string kTypographicProse =
    "L’Hymne à l’amour – « Mon légionnaire » — 5 € l’œuvre… Noël, “Déjà vu”, Œuvres complètes.";

// The locales (LANG) of systems whose interface language is not Western, beside Western ones
// and the C locale, which has none.
inline const std::vector<const char*> kLocales = {
    "ru_RU.UTF-8", "uk_UA.UTF-8", "el_GR.UTF-8", "ja_JP.UTF-8", "zh_CN.UTF-8", "ko_KR.UTF-8",
    "he_IL.UTF-8", "pl_PL.UTF-8", "hu_HU.UTF-8", "tr_TR.UTF-8", "C.UTF-8",
};

// The interface languages of a system started with LANG=`locale` ("ru_RU.UTF-8" gives ru-RU).
inline std::vector<std::string> LanguagesOf(const std::string& locale) {
  return utils::UILanguages([&](const char* name) {
    return std::string_view(name) == "LANG" ? locale.c_str() : nullptr;
  });
}

// A test name's piece for a locale: "ru_RU.UTF-8" gives "ruRU", "C.UTF-8" gives "C".
inline std::string LocaleName(const std::string& locale) {
  std::string name;
  for (char c : locale.substr(0, locale.find('.'))) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

// Prose of the languages whose systems keep legacy text in a code page of their own: the code
// page as the iconv tool names it and an interface language of such a system.
struct LanguageSample {
  const char* name;
  const char* charset;
  const char* ui_language;
  std::string prose;
};

inline const std::vector<LanguageSample>& LanguageSamples() {
  static const auto* samples = new std::vector<LanguageSample>{
      {"Russian", "CP1251", "ru-RU", kRussian},
      {"Polish", "CP1250", "pl-PL",
       "Zażółć gęślą jaźń. Pchnąć w tę łódź jeża lub ośm skrzyń fig. Příliš žluťoučký kůň úpěl "
       "ďábelské ódy."},
      {"Greek", "CP1253", "el-GR",
       "Γαζίες και μυρτιές δεν θα βρω πια στο χρυσαφί ξέφωτο. Ξεσκεπάζω την ψυχοφθόρα "
       "βδελυγμία."},
      {"Turkish", "CP1254", "tr-TR",
       "Pijamalı hasta yağız şoföre çabucak güvendi. Şu çığlık atan öğrenci, İzmir yolunda ağır "
       "kış gülüşünü sevdi."},
      // No second byte of these is a backslash or a quote, which a sheet read as Windows-1252
      // would take for an escape.
      {"Japanese", "SHIFT_JIS", "ja-JP",
       "いろはにほへと ちりぬるを わかよたれそ つねならむ うゐのおくやま けふこえて "
       "あさきゆめみし ゑひもせす 色は匂へど散りぬるを我が世誰ぞ常ならむ"},
      {"Chinese", "GBK", "zh-CN",
       "我能吞下玻璃而不伤身体。天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。寒来暑往，秋收冬藏。"},
      // Big5 letters whose second byte is no backslash, as for Shift-JIS.
      {"TraditionalChinese", "CP950", "zh-TW",
       "我能吞下玻璃而不傷身體。天地玄黃，宇宙洪荒。日月盈昃，辰宿列張。寒來暑往，秋收冬藏。"},
      {"Korean", "CP949", "ko-KR",
       "키스의 고유조건은 입술끼리 만나야 하고 특별한 기술은 필요치 않다. 다람쥐 헌 쳇바퀴에 "
       "타고파."},
      {"Hebrew", "CP1255", "he-IL", "דג סקרן שט בים מאוכזב ולפתע מצא לו חברה איך הקליטה."},
      {"Arabic", "CP1256", "ar-EG",
       "نص حكيم له سر قاطع وذو شأن عظيم مكتوب على ثوب أخضر ومغلف بجلد أزرق."},
      {"Lithuanian", "CP1257", "lt-LT",
       "Įlinkdama fechtuotojo špaga sublykčiojusi pragręžė apvalų arbūzą."},
  };
  return *samples;
}

// At most the first `letters` characters of UTF-8 `text`.
inline std::string Cut(const std::string& text, size_t letters) {
  size_t at = 0;
  for (size_t n = 0; n < letters && at < text.size(); ++n) {
    do ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
  }
  return text.substr(0, at);
}

// `letters` characters of `prose`, repeated as often as that takes.
inline std::string Letters(const std::string& prose, size_t letters) {
  std::string text = prose;
  while (Cut(text, letters).size() == text.size()) text += " " + prose;
  return Cut(text, letters);
}

// `text` converted from `from` to `to` by the iconv tool.
inline std::string Iconv(const std::string& text, const std::string& to,
                         const std::string& from = "UTF-8") {
  std::string quoted;  // in single quotes for the shell, an apostrophe as '\''
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  std::string command = "printf '%s' '" + quoted + "' | iconv -f " + from + " -t " + to;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  std::string out;
  char buffer[1024];
  for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << command;
  return out;
}

// A case's text, made when its test runs: made as the program starts, every process of the suite
// would run the iconv tool for every case, whichever test it was started for.
using MadeText = std::function<std::string()>;

inline MadeText Legacy(std::string text, std::string charset) {
  return [text = std::move(text), charset = std::move(charset)] { return Iconv(text, charset); };
}

inline MadeText As(std::string text) {
  return [text = std::move(text)] { return text; };
}

// Western text under the systems of kLocales: a locale, "LATIN1" or "CP1252", a length in
// letters; every combination, with the test name each gets.
using WesternCase = std::tuple<const char*, const char*, size_t>;

inline auto WesternCases() {
  return ::testing::Combine(::testing::ValuesIn(kLocales), ::testing::Values("LATIN1", "CP1252"),
                            ::testing::Values(4, 30, 200));
}

inline std::string WesternCaseName(const ::testing::TestParamInfo<WesternCase>& info) {
  return LocaleName(std::get<0>(info.param)) + std::get<1>(info.param) +
         std::to_string(std::get<2>(info.param));
}

// The case's text: kWesternProse in Latin-1, kTypographicProse in Windows-1252.
inline std::string WesternText(const WesternCase& c) {
  const auto& [locale, charset, letters] = c;
  return Letters(std::string_view(charset) == "LATIN1" ? kWesternProse : kTypographicProse,
                 letters);
}

}  // namespace pellar::testing

#pragma once
// Text in the legacy character sets, made by the iconv tool at test time.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace pellar::testing

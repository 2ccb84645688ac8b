#pragma once
// Russian text in the legacy character sets, made by the iconv tool at test time.

#include <cstdio>
#include <functional>
#include <string>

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

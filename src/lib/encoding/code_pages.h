#pragma once
// The legacy code pages undetected text is read in, and what makes a reading of it plausible.

#include <string_view>

namespace pellar::encoding {

// The page Western systems keep legacy text in, and the last one undetected text is tried in.
inline constexpr std::string_view kWestern = "windows-1252";

struct CodePage {
  std::string_view name;  // the IANA name or alias the decoder knows it by
  // For the page of a language written in Latin letters: the letters beyond ASCII that the
  // language writes, in lower case. Empty for the others, whose readings are judged by their
  // scripts alone.
  std::u32string_view letters;
};

// The page of an interface language code ("ru-RU", "zh_TW", "sr-Cyrl"); kWestern for a
// language without one of its own.
CodePage CodePageOf(std::string_view ui_language);

// Whether `text`, legacy text as `page` reads it, is text someone wrote: no replacement
// character, C1 control or private-use character (what a page leaves undefined becomes), no
// word that mixes letters of two scripts, and for a Latin page no letter beyond ASCII that
// neither its language nor Windows-1252 writes.
bool IsPlausible(std::string_view text, const CodePage& page);

}  // namespace pellar::encoding

#pragma once
// Guesses the character set of legacy 8-bit text for each of the interface's languages and
// decodes it to UTF-8. The language of the text is never asked of the user.

#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.h"

namespace pellar::encoding {

// Fixes the interface language list ("ru-RU", "en-US" ...) for every later detection; start-up
// calls Init() once, which takes utils::UILanguages(). Without a call the list is taken from
// utils::UILanguages() at the first detection.
void Init(std::vector<std::string> ui_languages);
void Init();

// A character set known by its IANA name whose bytes can be decoded to UTF-8.
struct Encoding {
  std::string name;  // as libenca names it in the MIME style ("windows-1251")
};

// The encoding of `bytes` for one analyser language ("ru"): the analyser's own errors, or
// "could not detect encoding" when the name it gives has no decoder (the empty one included).
Result<Encoding> DetectEncoding(std::string_view bytes, std::string_view language);

// `bytes` decoded from the first encoding detected for an interface language, in list order;
// unchanged when none is detected.
Result<std::string> ConvertToUTF8(std::string_view bytes);

}  // namespace pellar::encoding

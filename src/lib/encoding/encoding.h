#pragma once
// Guesses the character set of legacy 8-bit text for each of the interface's languages and
// decodes it to UTF-8. The language of the text is never asked of the user.
//
// All of it goes through ConvertToUTF8, by one rule, so the same bytes give the same text
// whichever way they come (tags, sheets, file names, device names):
//   1. valid UTF-8 stays as it is;
//   2. else the first encoding detected for an interface language, in list order, decodes it;
//   3. else the first of these pages whose reading is plausible text: the legacy code page of
//      each interface language in list order (LegacyCodePage), then Windows-1252. A reading is
//      refused when a word of it mixes letters of two scripts (Latin with Cyrillic, Greek,
//      Hebrew, Arabic, Thai or CJK), when it holds C1 controls or characters the page leaves
//      undefined, and for the page of a Latin-script language when it holds a letter that
//      neither the language nor Windows-1252 writes. So Western "Café Noël" stays Latin under
//      a Russian system and a Polish one, while a Windows-1251 "Кино" is Cyrillic under a
//      Russian one: where several readings are plausible, the user's language wins;
//   4. else the legacy code page of the first interface language.

#include <optional>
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

// The code page that Windows keeps legacy text of the language of an interface language code
// in ("ru-RU", "pl_PL", "zh-TW", "sr-Cyrl", "ja"): Windows-1251 for Cyrillic, 1250 Central
// European, 1253 Greek, 1254 Turkish, 1255 Hebrew, 1256 Arabic, 1257 Baltic, 874 Thai, 1258
// Vietnamese, Shift-JIS Japanese, GBK Simplified and Big5 Traditional Chinese, 949 Korean;
// Windows-1252 for every other language and for a code without one.
Encoding LegacyCodePage(std::string_view ui_language);

// Text whose character set nobody named (a tag, a sheet, a file or device name), as UTF-8, by
// the rule above, the encoding detected over `sample` when given: more text of the same source
// (all the fields of a tag), for pieces too short to guess from. Every byte of text read as
// Windows-1252 stays a letter; in another code page, bytes it does not define become U+FFFD.
// While there are no interface languages, each call writes the line "ui locales list is empty"
// to standard output.
std::string ConvertToUTF8(std::string_view bytes,
                          std::optional<std::string_view> sample = std::nullopt);

// Every plausible reading of `bytes` (a name to look up on disk, spelled as its writer's system
// spelled it): the rule's own first, then each other page's plausible one in the rule's order,
// without repeats. Valid UTF-8 has one reading, itself.
std::vector<std::string> PlausibleDecodings(std::string_view bytes);

// Windows-1252 to UTF-8; its five undefined bytes are read as Latin-1 (C1 controls).
std::string FromWindows1252(std::string_view bytes);

}  // namespace pellar::encoding

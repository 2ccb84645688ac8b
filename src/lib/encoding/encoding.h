#pragma once
// Guesses the character set of legacy 8-bit text for each of the interface's languages and
// decodes it to UTF-8. The language of the text is never asked of the user.
//
// Every way in decodes by one rule, so the same bytes give the same text whichever way they
// come (tags, sheets, file names, device names):
//   1. valid UTF-8 stays as it is;
//   2. else the first encoding detected for an interface language, in list order, decodes it;
//   3. else the legacy code page of the first interface language does (LegacyCodePage):
//      Windows-1251 for a Russian system, Shift-JIS for a Japanese one, Windows-1252 for a
//      Western one or none.

#include <istream>
#include <memory>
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
// in ("ru-RU", "pl_PL", "ja"): Windows-1251 for Russian, Ukrainian and Bulgarian, 1250 for
// Central European languages, 1253 Greek, 1254 Turkish, Shift-JIS Japanese, GBK Chinese;
// Windows-1252 for every other language and for a code without one.
Encoding LegacyCodePage(std::string_view ui_language);

// Legacy text whose character set nobody named, as UTF-8, by the rule above. Every byte of text
// read as Windows-1252 stays a letter; in another code page, bytes it does not define become
// U+FFFD.
std::string DecodeLegacyText(std::string_view bytes);
// The same with the encoding detected over `sample`, more text of the same source (all the
// fields of a tag), for pieces too short to guess from.
std::string DecodeLegacyText(std::string_view bytes, std::string_view sample);

// `bytes` decoded by the rule above (DecodeLegacyText); never fails for want of a detection.
Result<std::string> ConvertToUTF8(std::string_view bytes);

// A reader of the text of `source`, read from its start, decoded by the rule above with the
// encoding detected over `sample` (the caller passes the stream's whole content). An error when
// the source cannot be rewound or read; the reader does not use `source` afterwards.
Result<std::unique_ptr<std::istream>> NewDecoder(std::istream& source, std::string_view sample);

// Windows-1252 to UTF-8; its five undefined bytes are read as Latin-1 (C1 controls).
std::string FromWindows1252(std::string_view bytes);

}  // namespace pellar::encoding

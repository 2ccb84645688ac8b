#pragma once
// Guesses the character set of legacy 8-bit text for each of the interface's languages and
// decodes it to UTF-8. The language of the text is never asked of the user.

#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/encoding/decoding_reader.h"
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

// A reader of `source` from its start, decoded from the first encoding detected in `sample`
// (the caller passes the stream's whole content) for an interface language; "could not detect
// encoding" when there is none. `source` must outlive the reader.
Result<std::unique_ptr<DecodingReader>> NewDecoder(std::istream& source, std::string_view sample);

// Legacy text whose character set nobody named, as UTF-8, for sheets, RIFF INFO tags and file
// names alike: valid UTF-8 stays as it is; other bytes are decoded from the first encoding
// detected for an interface language, else by FromUndetected.
std::string DecodeLegacyText(std::string_view bytes);
// The same with the encoding detected over `sample`, more text of the same source (all the
// fields of a tag), for pieces too short to guess from.
std::string DecodeLegacyText(std::string_view bytes, std::string_view sample);

// Text for which no encoding was detected: unchanged when it is valid UTF-8, else read as
// Windows-1252, what Western rippers and old disks wrote (libenca has no analyser for their
// languages). Every byte stays a letter, none is lost to U+FFFD.
std::string FromUndetected(std::string_view bytes);
// Windows-1252 to UTF-8; its five undefined bytes are read as Latin-1 (C1 controls).
std::string FromWindows1252(std::string_view bytes);

}  // namespace pellar::encoding

#pragma once
// Unicode text operations over utf8proc, on UTF-8 text. None of them fails: bytes
// that are not valid UTF-8 are read as U+FFFD, one replacement character a byte.

#include <string>
#include <string_view>

namespace pellar::utf8proc {

enum class Form { kNFD, kNFC, kNFKD, kNFKC };

// True when every byte belongs to a valid UTF-8 sequence.
bool IsValid(std::string_view text);
// The text with every invalid byte replaced by U+FFFD.
std::string Sanitize(std::string_view text);
// The text in the given normalization form.
std::string Normalized(std::string_view text, Form form);
// Every character through its simple lower-case mapping.
std::string Lowered(std::string_view text);
// The text without the characters of general category Mn (nonspacing marks).
std::string WithoutNonspacingMarks(std::string_view text);
// The text without white space (the Unicode White_Space property) at either end.
std::string TrimSpace(std::string_view text);

// The code point at `at` of the text, `at` moved past it; an invalid byte is U+FFFD, one byte
// long.
char32_t NextCodePoint(std::string_view text, size_t& at);
// Whether a code point is a letter (general category L*) or a mark (M*).
bool IsLetter(char32_t c);
bool IsMark(char32_t c);
// The simple lower-case mapping of a code point.
char32_t Lower(char32_t c);

}  // namespace pellar::utf8proc

/*
 * Thin wrappers over utf8proc for UTF-8 text that never fail on bad bytes. Every per-character
 * operation walks the text through ForEach, which uses NextCodePoint to turn each invalid byte
 * into U+FFFD, and Append re-encodes what is kept. Normalized first makes the text valid with
 * Sanitize, then hands it to utf8proc_map and frees the buffer that call allocated.
 */
#include "lib/utf8proc/utf8proc.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace pellar::utf8proc {
namespace {

// Returned by NextCodePoint for every byte that does not start a valid sequence.
constexpr utf8proc_int32_t kReplacement = 0xFFFD;

// Calls fn(code point, byte offset, byte length) for each character; an invalid
// byte is reported as U+FFFD of length 1.
template <class Fn>
void ForEach(std::string_view text, Fn&& fn) {
  // Always ends, because NextCodePoint moves `at` forward by at least one byte. For "a\xFFb" the
  // calls are (a,0,1), (U+FFFD,1,1), (b,2,1).
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    const auto cp = static_cast<utf8proc_int32_t>(NextCodePoint(text, at));
    fn(cp, start, at - start);
  }
}

void Append(std::string& out, utf8proc_int32_t cp) {
  // Four bytes hold the longest UTF-8 encoding of any code point.
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

bool IsWhiteSpace(utf8proc_int32_t cp) {
  // Tab through carriage return and U+0085 carry White_Space but have the control category Cc, so
  // the category switch below would miss them.
  if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85) return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

utf8proc_option_t Options(Form form) {
  switch (form) {
    case Form::kNFD:
      return static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
    case Form::kNFC:
      return static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    case Form::kNFKD:
      return static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);
    case Form::kNFKC:
      return static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT);
  }
  // Reached only by a Form value outside the four enumerators, and then no composition or
  // decomposition is applied.
  return UTF8PROC_STABLE;
}

}  // namespace

bool IsValid(std::string_view text) {
  bool valid = true;
  auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  // The loop stops at the first sequence utf8proc_iterate rejects; `at` is not advanced then, and
  // valid being false ends the loop.
  for (size_t at = 0; valid && at < text.size();) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    valid = n > 0;
    at += valid ? static_cast<size_t>(n) : 0;
  }
  return valid;
}

std::string Sanitize(std::string_view text) {
  // Valid text is copied as it is, which spares the per-character re-encoding.
  if (IsValid(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  ForEach(text, [&](utf8proc_int32_t cp, size_t, size_t) { Append(out, cp); });
  return out;
}

std::string Normalized(std::string_view text, Form form) {
  std::string valid = Sanitize(text);
  utf8proc_uint8_t* mapped = nullptr;
  utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                   static_cast<utf8proc_ssize_t>(valid.size()), &mapped, Options(form));
  // The text is valid UTF-8 now, so the only failure left is memory.
  if (n < 0) throw std::bad_alloc();
  // utf8proc_map allocates its result with malloc, so the owner frees it with std::free even when
  // the string copy below throws.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<size_t>(n));
}

std::string Lowered(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEach(text, [&](utf8proc_int32_t cp, size_t, size_t) { Append(out, utf8proc_tolower(cp)); });
  return out;
}

std::string WithoutNonspacingMarks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEach(text, [&](utf8proc_int32_t cp, size_t, size_t) {
    if (utf8proc_category(cp) != UTF8PROC_CATEGORY_MN) Append(out, cp);
  });
  return out;
}

std::string TrimSpace(std::string_view text) {
  // begin == text.size() means no non-space character has been seen yet. For "  ab " begin becomes
  // 2 and end 4, giving "ab"; text of only spaces leaves begin at the size and end at 0, so "" is
  // returned.
  size_t begin = text.size(), end = 0;
  ForEach(text, [&](utf8proc_int32_t cp, size_t at, size_t n) {
    if (IsWhiteSpace(cp)) return;
    if (begin == text.size()) begin = at;
    end = at + n;
  });
  if (begin >= end) return "";
  // The kept range may still hold invalid bytes, which counted as non-space U+FFFD, so they are
  // replaced here.
  return Sanitize(text.substr(begin, end - begin));
}

char32_t NextCodePoint(std::string_view text, size_t& at) {
  utf8proc_int32_t cp = 0;
  const utf8proc_ssize_t n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + at,
                       static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
  // An invalid or cut-off sequence consumes exactly one byte, so the next call tries again at the
  // following byte.
  if (n <= 0) {
    ++at;
    return kReplacement;
  }
  at += static_cast<size_t>(n);
  return static_cast<char32_t>(cp);
}

// utf8proc numbers the letter categories Lu to Lo, then the marks Mn to Me, in a row.
bool IsLetter(char32_t c) {
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
}

bool IsMark(char32_t c) {
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category >= UTF8PROC_CATEGORY_MN && category <= UTF8PROC_CATEGORY_ME;
}

char32_t Lower(char32_t c) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

}  // namespace pellar::utf8proc

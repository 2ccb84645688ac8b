/*
 * Builds a printable excerpt of a response body. It walks the first kBodyExcerptBytes bytes one
 * UTF-8 character at a time, copies valid characters, and writes every other byte as \xNN. When
 * the body is longer, it appends the full size.
 */
#include "lib/curl/body_excerpt.h"

#include <cstdio>

namespace pellar::curl {
namespace {

// The length of the UTF-8 character at the start of `text`, 0 when it is none.
std::size_t CharacterLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  // Lead bytes 0x80 to 0xc1 are continuation bytes or start overlong forms, and 0xf5 and up would
  // go past U+10FFFF, so all of them give 0.
  std::size_t length = lead < 0x80                   ? 1
                       : lead >= 0xc2 && lead < 0xe0 ? 2
                       : lead >= 0xe0 && lead < 0xf0 ? 3
                       : lead >= 0xf0 && lead < 0xf5 ? 4
                                                     : 0;
  if (length == 0 || length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  const auto second = static_cast<unsigned char>(length > 1 ? text[1] : 0);
  if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second >= 0xa0) ||
      (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second >= 0x90))
    return 0;
  return length;
}

}  // namespace

std::string BodyExcerpt(std::string_view body) { return BodyExcerpt(body, body.size()); }

std::string BodyExcerpt(std::string_view body, std::size_t size) {
  std::string_view head = body.substr(0, kBodyExcerptBytes);
  std::string out;
  while (!head.empty()) {
    const std::size_t length = CharacterLength(head);
    const auto byte = static_cast<unsigned char>(head[0]);
    // A lead byte near the end of head can fail only because the limit cut off its tail. Checking
    // the same byte in the whole body tells such a cut character, which is left out, from a bad
    // one. For example, a 3-byte character at bytes 199–201 leaves head 1 byte; the body holds all
    // 3, and 3 > 1, so the loop stops.
    if (length == 0 && head.size() < 4 && size > kBodyExcerptBytes &&
        CharacterLength(body.substr(kBodyExcerptBytes - head.size())) > head.size())
      break;  // a character cut by the limit
    if (length == 0 || byte < 0x20 || byte == 0x7f || byte == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
      head.remove_prefix(1);
      continue;
    }
    out.append(head.substr(0, length));
    head.remove_prefix(length);
  }
  // The size comes from the caller, so the size overload reports the file's length even when only
  // its start was read.
  if (size > kBodyExcerptBytes) out += "...(" + std::to_string(size) + " bytes)";
  return out;
}

}  // namespace pellar::curl

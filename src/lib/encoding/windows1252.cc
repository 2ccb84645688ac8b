/*
 * Converts Windows-1252 to UTF-8 one byte at a time. Bytes 0x80–0x9F go through kHighControls;
 * every other byte, and each of the five undefined ones, becomes the code point of the same value.
 */
#include <cstdint>

#include "lib/encoding/encoding.h"

namespace pellar::encoding {
namespace {

// The characters of 0x80-0x9F; 0 marks the five bytes Windows-1252 leaves undefined.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Values stay below 0x10000, so at most three bytes are written. For example, 0xE9 gives C3 A9,
// and 0x20AC gives E2 82 AC.
void AppendUTF8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string FromWindows1252(std::string_view bytes) {
  std::string out;
  // Bytes above 0x7F grow to two or three bytes. The extra quarter is only an estimate; the string
  // still grows as needed.
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char byte : bytes) {
    const auto b = static_cast<std::uint8_t>(byte);
    const char16_t mapped = b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : 0;
    // An undefined byte falls back to its own value, so 0x81 becomes U+0081, a C1 control.
    AppendUTF8(out, mapped != 0 ? mapped : b);
  }
  return out;
}

}  // namespace pellar::encoding

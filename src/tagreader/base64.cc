/*
 * A strict base64 decoder over the standard alphabet. Any length that is not a multiple of 4, any
 * character outside the alphabet, or padding anywhere but the last group makes the whole result
 * empty.
 */
#include <array>

#include "tagreader/native_helpers.h"

namespace pellar::tagreader {

namespace {

constexpr int kNotInAlphabet = -1;

// Maps every byte to its 6-bit value, or -1 for the rest, '=' included.
constexpr std::array<int, 256> MakeAlphabet() {
  std::array<int, 256> values{};
  values.fill(kNotInAlphabet);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return values;
}

constexpr auto kAlphabet = MakeAlphabet();

int Value(char c) { return kAlphabet[static_cast<unsigned char>(c)]; }

}  // namespace

std::string DecodeBase64(std::string_view text) {
  // Empty input also yields empty, so callers cannot tell it from a rejected string.
  if (text.empty() || text.size() % 4 != 0) return {};
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    int a = Value(text[at]), b = Value(text[at + 1]), c = Value(text[at + 2]),
        d = Value(text[at + 3]);
    if (a < 0 || b < 0) return {};
    // For example, "TWFu" gives a=19, b=22, c=5, d=46, which decode to 77, 97 and 110: "Man".
    out.push_back(static_cast<char>(a << 2 | b >> 4));
    if (c < 0) {
      // A third '=' must be followed by a fourth and end the text, e.g. "TQ==" gives one byte. The
      // unused low bits of b are not checked.
      if (!last || text[at + 2] != '=' || text[at + 3] != '=') return {};
      break;
    }
    out.push_back(static_cast<char>((b & 0xf) << 4 | c >> 2));
    if (d < 0) {
      if (!last || text[at + 3] != '=') return {};
      break;
    }
    out.push_back(static_cast<char>((c & 0x3) << 6 | d));
  }
  return out;
}

}  // namespace pellar::tagreader

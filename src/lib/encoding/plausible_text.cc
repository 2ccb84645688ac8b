// What legacy text read in the wrong page looks like: letters of two scripts in one word
// ("Cafй Noлl" from Latin-1 read as Windows-1251, "fran軋ises" read as Shift-JIS), replacement
// characters and C1 controls where the page has no character, letters of another language
// ("Déjŕ" from Latin-1 read as Windows-1250 under a Polish system).
#include <algorithm>

#include "lib/encoding/code_pages.h"
#include "lib/utf8proc/utf8proc.h"

namespace pellar::encoding {
namespace {

enum class Script { kNone, kLatin, kGreek, kCyrillic, kHebrew, kArabic, kThai, kCJK, kOther };

struct Range {
  char32_t first, last;
  Script script;
};

// Letters and marks outside these ranges are of some other script; those inside a range of
// kNone (modifier letters, combining marks, the micro sign) belong to none.
constexpr Range kRanges[] = {
    {0x0041, 0x005A, Script::kLatin},    {0x0061, 0x007A, Script::kLatin},
    {0x00AA, 0x00AA, Script::kLatin},    {0x00B5, 0x00B5, Script::kNone},
    {0x00BA, 0x00BA, Script::kLatin},    {0x00C0, 0x02AF, Script::kLatin},
    {0x02B0, 0x036F, Script::kNone},     {0x0370, 0x03FF, Script::kGreek},
    {0x0400, 0x052F, Script::kCyrillic}, {0x0590, 0x05FF, Script::kHebrew},
    {0x0600, 0x06FF, Script::kArabic},   {0x0750, 0x077F, Script::kArabic},
    {0x08A0, 0x08FF, Script::kArabic},   {0x0E00, 0x0E7F, Script::kThai},
    {0x1100, 0x11FF, Script::kCJK},      {0x1C80, 0x1C8F, Script::kCyrillic},
    {0x1D00, 0x1DBF, Script::kLatin},    {0x1DC0, 0x1DFF, Script::kNone},
    {0x1E00, 0x1EFF, Script::kLatin},    {0x1F00, 0x1FFF, Script::kGreek},
    {0x20D0, 0x20FF, Script::kNone},     {0x2C60, 0x2C7F, Script::kLatin},
    {0x2DE0, 0x2DFF, Script::kCyrillic}, {0x2E80, 0x2FDF, Script::kCJK},
    {0x3000, 0x31FF, Script::kCJK},      {0x3400, 0x4DBF, Script::kCJK},
    {0x4E00, 0x9FFF, Script::kCJK},      {0xA640, 0xA69F, Script::kCyrillic},
    {0xA720, 0xA7FF, Script::kLatin},    {0xA960, 0xA97F, Script::kCJK},
    {0xAB30, 0xAB6F, Script::kLatin},    {0xAC00, 0xD7FF, Script::kCJK},
    {0xF900, 0xFAFF, Script::kCJK},      {0xFB00, 0xFB06, Script::kLatin},
    {0xFB1D, 0xFB4F, Script::kHebrew},   {0xFB50, 0xFDFF, Script::kArabic},
    {0xFE20, 0xFE2F, Script::kNone},     {0xFE30, 0xFE4F, Script::kCJK},
    {0xFE70, 0xFEFF, Script::kArabic},   {0xFF00, 0xFFEF, Script::kCJK},
    {0x20000, 0x3FFFF, Script::kCJK},
};

Script ScriptOf(char32_t c) {
  const auto* range = std::ranges::upper_bound(kRanges, c, {}, &Range::first);
  if (range == std::begin(kRanges) || c > (--range)->last) return Script::kOther;
  return range->script;
}

bool Undefined(char32_t c) {
  return c == 0xFFFD || (c >= 0x80 && c < 0xA0) || (c >= 0xE000 && c < 0xF900);
}

// A lower-case letter beyond ASCII that Windows-1252 holds.
bool IsWestern(char32_t c) {
  return (c >= 0xDF && c <= 0xFF && c != 0xF7) || c == 0xAA || c == 0xBA || c == 0x0153 ||
         c == 0x0161 || c == 0x017E || c == 0x0192;
}

}  // namespace

bool IsPlausible(std::string_view text, const CodePage& page) {
  // Per word: its script other than CJK, and whether CJK letters followed it. Japanese and
  // Chinese put Latin words next to their own without a space ("ベストCD", "CD盤"); a CJK letter
  // between Latin letters of one word is a Latin word read as CJK.
  Script word = Script::kNone;
  bool cjk_after = false;
  for (size_t at = 0; at < text.size();) {
    const char32_t c = utf8proc::NextCodePoint(text, at);
    if (Undefined(c)) return false;
    if (!utf8proc::IsLetter(c) && !utf8proc::IsMark(c)) {
      word = Script::kNone;
      cjk_after = false;
      continue;
    }
    const Script script = ScriptOf(c);
    if (script == Script::kNone) continue;
    if (script == Script::kCJK) {
      cjk_after = word != Script::kNone;
      continue;
    }
    if (word != Script::kNone && (script != word || cjk_after)) return false;
    word = script;
    if (script == Script::kLatin && c > 0x7F && !page.letters.empty()) {
      const char32_t lower = utf8proc::Lower(c);
      if (lower > 0x7F && !IsWestern(lower) && page.letters.find(lower) == page.letters.npos)
        return false;
    }
  }
  return true;
}

}  // namespace pellar::encoding

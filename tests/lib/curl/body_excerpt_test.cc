/*
 * Tests BodyExcerpt, which turns a response body into a short printable line. It keeps up to 200
 * bytes and writes control bytes, backslashes and bytes that are not valid UTF-8 as \xNN. When the
 * body is longer, it appends "...(N bytes)" with the full length.
 */
#include "lib/curl/body_excerpt.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace pellar::curl {
namespace {

TEST(BodyExcerptTest, KeepsTheFirst200BytesEscaped) {
  const std::string two_hundred(200, 'a');
  struct Case {
    const char* what;
    std::string body, excerpt;
  } cases[] = {
      {"empty", "", ""},
      {"a short text", R"({"error": "not found"})", R"({"error": "not found"})"},
      {"UTF-8 kept", "Überlänge – 曲", "Überlänge – 曲"},
      {"control bytes and backslashes", "a\nb\r\0c\\d"s, "a\\x0ab\\x0d\\x00c\\x5cd"},
      {"not UTF-8", "7z\xbc\xaf\x27\x1c", "7z\\xbc\\xaf'\\x1c"},
      {"overlong and surrogate forms", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},
      {"exactly 200 bytes", two_hundred, two_hundred},
      {"longer", two_hundred + "tail", two_hundred + "...(204 bytes)"},
      {"a character cut by the limit", std::string(199, 'a') + "é and more",
       std::string(199, 'a') + "...(210 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(BodyExcerpt(c.body), c.excerpt) << c.what;
}

// An archive of megabytes gives a line, not the archive.
TEST(BodyExcerptTest, ABinaryBodyOfMegabytesGivesAShortLine) {
  // 30 << 20 is 31457280 bytes, and i*131 fills them with varying byte values. Each kept byte
  // escapes to at most four characters, which gives the 4*kBodyExcerptBytes bound plus room for
  // the suffix.
  std::string archive(30 << 20, '\0');
  for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>(i * 131);
  const std::string excerpt = BodyExcerpt(archive);
  EXPECT_LE(excerpt.size(), 4 * kBodyExcerptBytes + 32);
  EXPECT_TRUE(excerpt.ends_with("...(31457280 bytes)")) << excerpt;
  for (char c : excerpt) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
}

}  // namespace
}  // namespace pellar::curl

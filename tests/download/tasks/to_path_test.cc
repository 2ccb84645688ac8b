/*
 * Tests that ToPath turns a list of names into a relative path with one element per name, and that
 * FitName shortens long names. The first test checks that separators, dot elements and NUL bytes
 * are replaced or dropped, and that every result but "." passes cache::CheckItemName. The second
 * test checks the byte limit, UTF-8 boundaries and extensions, with IsUtf8 as an independent check
 * of each result.
 */
#include "download/tasks/to_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/item_name.h"

namespace pellar::tasks {
namespace {

using namespace std::string_literals;

TEST(ToPathTest, EveryNameIsOneElementThatStaysBelowTheRoot) {
  struct Case {
    std::vector<std::string> names;
    std::string path;
  };
  const Case cases[] = {
      {{"AC/DC", "Back in Black"}, "AC-DC/Back in Black"},
      {{"a//b/", "x"}, "a-b/x"},
      {{"..", "x"}, "-/x"},
      {{"a/../..", "x"}, "-/x"},
      {{"../../etc", "passwd"}, "..-..-etc/passwd"},
      {{"/abs", "x"}, "-abs/x"},
      {{"\\..\\..\\win", "x"}, "-win/x"},
      {{"", "Album", "t"}, "Album/t"},
      {{".", "./Album/.", "t"}, "Album/t"},
      {{"a\0b"s, "t"}, "a-b/t"},
      {{"", ""}, "."},
  };
  for (const Case& c : cases) {
    const std::string path = ToPath(c.names);
    EXPECT_EQ(path, c.path) << c.names[0];
    // "." is what ToPath gives when every name is empty, so it is kept out of the item-name check.
    if (path != ".") {
      EXPECT_TRUE(cache::CheckItemName(path)) << path;
    }
  }
}

// A string of `n` copies of `piece`.
std::string Times(size_t n, std::string_view piece) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += piece;
  return text;
}

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80    ? 1
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC0 ? 2
                                         : 0;
    // A sequence running past the end, which a cut through a letter would leave, fails here.
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

TEST(ToPathTest, LongNamesAreCutOnACharacterBoundaryKeepingTheExtension) {
  struct Case {
    std::string name;
    std::string suffix;
    std::string fitted;
  };
  // The cases fit a 255-byte result: 250 "a" + ".flac" is 255, and 245 + " (12)" + ".flac" is 255.
  // For "é" (2 bytes), 250 stem bytes + ".mp3" makes 254. For the 4-byte note, 62 of them (248
  // bytes) + ".ogg" makes 252, because 63 would need 252 bytes before the extension.
  const Case cases[] = {
      {"3-Intro.flac", "", "3-Intro.flac"},
      {"3-Intro.flac", " (2)", "3-Intro (2).flac"},
      {Times(300, "a") + ".flac", "", Times(250, "a") + ".flac"},
      {Times(300, "a") + ".flac", " (12)", Times(245, "a") + " (12).flac"},
      // Two-byte letters: 251 bytes would end inside one, so 250 are kept.
      {Times(300, "\u00e9") + ".mp3", "", Times(125, "\u00e9") + ".mp3"},
      {"a" + Times(300, "\u00e9") + ".mp3", "", "a" + Times(125, "\u00e9") + ".mp3"},
      // Four-byte characters, cut back to the last whole one.
      {Times(100, "\U0001F3B5") + ".ogg", "", Times(62, "\U0001F3B5") + ".ogg"},
      {Times(300, "b"), "", Times(255, "b")},
      // A hidden name has no extension; a long tail after the last dot is no extension.
      {"." + Times(300, "c"), "", "." + Times(254, "c")},
      {"x." + Times(300, "d"), "", "x." + Times(253, "d")},
  };
  for (const Case& c : cases) {
    const std::string fitted = FitName(c.name, c.suffix);
    EXPECT_EQ(fitted, c.fitted) << c.name.size() << " bytes, suffix " << c.suffix;
    EXPECT_LE(fitted.size(), kMaxNameBytes);
    EXPECT_TRUE(IsUtf8(fitted)) << fitted;
  }
  // Every element of a path is fitted.
  const std::string path = ToPath({Times(300, "\u00e9"), "Album", Times(300, "t") + ".flac"});
  // The first element has no extension, so its whole budget goes to "é": 127 of them are 254
  // bytes, where ".mp3" left room for only 125.
  EXPECT_EQ(path, Times(127, "\u00e9") + "/Album/" + Times(250, "t") + ".flac");
}

}  // namespace
}  // namespace pellar::tasks

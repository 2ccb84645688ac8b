/*
 * Checks extension stripping and cue time conversion against fixed cases.
 */
#include "cue/sheet.h"

#include <gtest/gtest.h>

namespace pellar::cue {
namespace {

TEST(SheetTest, WithoutExtension) {
  // Dots in directory names are kept, a backslash separates components too, and a name that starts
  // with its only dot leaves nothing.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a.flac", "a"},          {"CD1/a.b.wav", "CD1/a.b"}, {"dir.x/a", "dir.x/a"},
      {"dir.x\\a", "dir.x\\a"}, {"noext", "noext"},         {".hidden", ""},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(WithoutExtension(name), stem) << name;
}

TEST(SheetTest, TimeSeconds) {
  // Read as minutes, seconds and 1/75 s frames: 120 + 3 + 15/75 = 123.2.
  EXPECT_DOUBLE_EQ((Time{2, 3, 15}).Seconds(), 123.2);
  EXPECT_EQ(Time{}.Seconds(), 0);
}

}  // namespace
}  // namespace pellar::cue

/*
 * Checks that Language keeps only the leading language of a hyphen- or underscore-separated code
 * and gives nothing for bare, empty or numeric codes.
 */
#include "lib/locale/locale.h"

#include <gtest/gtest.h>

namespace pellar::locale {
namespace {

TEST(LocaleTest, TakesTheLanguageOfACode) {
  struct Case {
    std::string code;
    std::optional<std::string> want;
  } cases[] = {
      {"en-US", "en"},      {"pt_BR", "pt"},    {"zh-Hant-TW", "zh"},
      {"de", std::nullopt}, {"", std::nullopt}, {"12-34", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Language(c.code), c.want) << c.code;
  std::smatch m;
  std::string code = "en_GB";
  // Groups 2 and 3 of the pattern hold the separator and the region.
  ASSERT_TRUE(std::regex_match(code, m, Pattern()));
  EXPECT_EQ(m[2].str(), "_");
  EXPECT_EQ(m[3].str(), "GB");
}

}  // namespace
}  // namespace pellar::locale

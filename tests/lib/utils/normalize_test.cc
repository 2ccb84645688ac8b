#include "lib/utils/normalize.h"

#include <gtest/gtest.h>

namespace pellar::utils {
namespace {

TEST(NormalizeTest, GivesTheComparableFormOfNames) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {" \t Zo\u00eb Ren\u00e9e \n", "zoe renee"},
      {"Zoe\u0308", "zoe"},                     // decomposed input
      {"\ufb01ne", "fine"},                     // ligature fi
      {"\uff21\uff22\uff43", "abc"},            // full-width Latin
      {"\u304c", "\u304b"},                     // voicing mark of kana dropped
      {"\u3000\u00a0Caf\u00e9\u2003", "cafe"},  // Unicode blanks trimmed
      {"\u00c5NGSTR\u00d6M", "angstrom"},
      {"\u00df", "\u00df"},  // lower-case, not case folding
      {"\u2460", "1"},       // circled digit
      {"", ""},
      {"   ", ""},
      {"a\xff"
       "b",
       "a\ufffd"
       "b"},  // an invalid byte is replaced
  };
  for (const auto& c : cases) EXPECT_EQ(Normalize(c.in), c.want) << c.in;
}

TEST(NormalizeTest, IsStable) {
  for (std::string s : {"Zo\u00eb", "\ufb01", "\u304c\u3099", "\xc3"}) {
    std::string once = Normalize(s);
    EXPECT_EQ(Normalize(once), once) << s;
  }
}

}  // namespace
}  // namespace pellar::utils

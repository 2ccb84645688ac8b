/*
 * Checks how a ConvertibleBoolean reads and writes JSON tokens. UnmarshalJSON accepts digit and
 * word spellings in any letter case. It rejects quoted strings, other numbers and null. A rejected
 * token leaves the flag as it was.
 */
#include "ptypes/cbool/cbool.h"

#include <gtest/gtest.h>

namespace pellar::cbool {
namespace {

TEST(ConvertibleBooleanTest, UnmarshalJSONIsLenient) {
  struct Case {
    std::string token;
    bool ok;
    bool v;
  };
  const Case cases[] = {
      {"1", true, true},    {"0", true, false},      {"true", true, true}, {"false", true, false},
      {"TRUE", true, true}, {"Yes", true, true},     {"y", true, true},    {"no", true, false},
      {"N", true, false},   {"\"true\"", false, {}}, {"2", false, {}},     {"null", false, {}},
      {"1.0", false, {}},
  };
  for (const Case& c : cases) {
    // Each case starts from both values, which shows that a failed read keeps the earlier value
    // and does not reset it to false.
    for (bool start : {false, true}) {
      ConvertibleBoolean flag = Of(start);
      auto read = UnmarshalJSON(flag, c.token);
      ASSERT_EQ(read.has_value(), c.ok) << c.token;
      EXPECT_EQ(flag.v(), c.ok ? c.v : start) << c.token;
      if (!c.ok) {
        // The error text embeds the raw token with its quotes, so "\"true\"" appears in the
        // message exactly as written.
        EXPECT_EQ(read.error().message(),
                  "boolean unmarshal error: invalid input (" + c.token + ")");
      }
    }
  }
}

TEST(ConvertibleBooleanTest, MarshalJSON) {
  EXPECT_EQ(MarshalJSON(Of(true)), "true");
  EXPECT_EQ(MarshalJSON(Of(false)), "false");
  EXPECT_EQ(MarshalJSON(ConvertibleBoolean::default_instance()), "false");
}

}  // namespace
}  // namespace pellar::cbool

/*
 * Tests LenientMerge, which writes each input value into the field of a json record with the same
 * key, converting it to that field's kind: text, bool, integer, float or array. Values that cannot
 * be converted fail, and the error names the field as 'settings.f'. When two keys differ only in
 * case, the one that matches exactly wins.
 */
#include "app/settings/lenient_merge.h"

#include <gtest/gtest.h>

namespace pellar::settings {
namespace {

using nlohmann::json;

// Floats go to integers by truncation toward zero (2.9 gives 2, -2.9 gives -2). Integer texts take
// C prefixes ("0x10" gives 16, "010" gives 8). An empty text gives false or 0, a scalar put into
// an array field becomes a one-element array, and null leaves the field as it was.
TEST(LenientMergeTest, ConvertsScalarsToTheRecordsKinds) {
  struct Case {
    json field, input, want;
  };
  const Case cases[] = {
      {"", true, "1"},         {"", 7, "7"},
      {"", 1.5, "1.5"},        {false, "t", true},
      {false, "False", false}, {false, "", false},
      {false, 2, true},        {int64_t{0}, 2.9, 2},
      {int64_t{0}, -2.9, -2},  {int64_t{0}, "0x10", 16},
      {int64_t{0}, "010", 8},  {int64_t{0}, "", 0},
      {int64_t{0}, true, 1},   {0.5, "0.25", 0.25},
      {0.5, false, 0.0},       {json::array(), "a", json{"a"}},
      {0.5, nullptr, 0.5},
  };
  for (const auto& c : cases) {
    json record = {{"f", c.field}};
    ASSERT_TRUE(LenientMerge(record, {{"f", c.input}})) << c.input;
    EXPECT_EQ(record["f"], c.want) << c.field << " <- " << c.input;
  }
}

TEST(LenientMergeTest, RefusesWhatDoesNotFit) {
  const std::pair<json, json> cases[] = {
      {false, "yes"},       {int64_t{0}, "12abc"}, {0.5, "x"},
      {"", json::object()}, {json::object(), 3},   {json::array(), json{json::object()}}};
  for (const auto& [field, input] : cases) {
    json record = {{"f", field}};
    auto result = LenientMerge(record, {{"f", input}});
    ASSERT_FALSE(result) << field << " <- " << input;
    EXPECT_NE(result.error().message().find("'settings.f'"), std::string::npos);
  }
}

TEST(LenientMergeTest, ExactKeyWinsOverOneThatDiffersInCase) {
  json record = {{"volume", 0.5}};
  ASSERT_TRUE(LenientMerge(record, {{"Volume", 0.1}, {"volume", 0.2}}));
  EXPECT_EQ(record["volume"], 0.2);
}

}  // namespace
}  // namespace pellar::settings

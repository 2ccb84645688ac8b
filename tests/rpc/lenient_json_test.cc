/*
 * Checks the lenient parser. A number beyond double range becomes a string of its text, lone or
 * reversed surrogate escapes become the replacement character, and a too-long integer becomes the
 * nearest double. Text that is not JSON still fails, and nesting past the depth limit is cut out
 * with too_deep set.
 */
#include "rpc/lenient_json.h"

#include <gtest/gtest.h>

namespace pellar::rpc {
namespace {

using Json = nlohmann::json;

TEST(ParseLenientlyTest, ReadsWhatJsonAllowsAndTheParserRefuses) {
  struct Case {
    const char* text;
    const char* read;  // the JSON it reads as; null: not JSON
  };
  const Case cases[] = {
      {R"({"a":1,"b":"x"})", R"({"a":1,"b":"x"})"},
      {R"({"uuid":"1","params":{"n":1e400}})", R"({"uuid":"1","params":{"n":"1e400"}})"},
      {R"([-1E+400, 2, 1e-400])", R"(["-1E+400", 2, 0.0])"},
      {R"({"n":1234567890123456789012345678901234567890})", R"({"n":1.2345678901234568e39})"},
      {R"({"s":"a\ud800b"})",
       "{\"s\":\"a\xef\xbf\xbd"
       "b\"}"},
      {R"({"s":"\udc00\ud83d"})", "{\"s\":\"\xef\xbf\xbd\xef\xbf\xbd\"}"},
      {R"({"s":"\ud83d\ude00","t":"\ud800"})",
       "{\"s\":\"\xf0\x9f\x98\x80\",\"t\":\"\xef\xbf\xbd\"}"},
      {R"({"\ud800":1e999})", "{\"\xef\xbf\xbd\":\"1e999\"}"},
      {R"({"s":"1e400 \\ud800"})", R"({"s":"1e400 \\ud800"})"},
      // Still not JSON: nothing is made up.
      {R"({"n":01})", nullptr},
      {R"({"n":1e400)", nullptr},
      {R"({"s":"\ud800)", nullptr},
      {"not json {", nullptr},
  };
  for (const auto& c : cases) {
    Json read = ParseLeniently(c.text).doc;
    if (c.read == nullptr) {
      EXPECT_TRUE(read.is_discarded()) << c.text;
    } else {
      EXPECT_EQ(read, Json::parse(c.read)) << c.text;
    }
  }
}

// Arrays and objects beyond the depth are left out, the rest is read; text within strings
// does not count.
TEST(ParseLenientlyTest, NestingBeyondTheDepthIsLeftOut) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string text;
    bool too_deep;
    std::string read;  // the JSON it reads as; empty: not JSON
  };
  const std::string deepest = R"({"uuid":"1","params":{"a":)" + nested(62) + "}}";
  // Brackets inside a string, with an escaped quote among them, do not count toward the depth.
  const std::string brackets_in_text = R"({"s":")" + std::string(100, '[') + R"(\"{"})";
  // The outer object, params and 62 arrays make 64 levels, which are kept, and a bare nested(65)
  // reads as nested(64). One level deeper, the innermost level is dropped and the rest, such as
  // "b":2, is kept. Even 3000 levels shrink to the 64. Trailing text still makes it not JSON, with
  // too_deep set all the same.
  const Case cases[] = {
      {deepest, false, deepest},
      {R"({"uuid":"1","params":{"a":)" + nested(63) + R"(,"b":2}})", true,
       R"({"uuid":"1","params":{"a":)" + nested(62) + R"(,"b":2}})"},
      {R"({"uuid":"1","params":{"a":)" + nested(3000) + "}}", true, deepest},
      {brackets_in_text, false, brackets_in_text},
      {nested(65), true, nested(64)},
      {nested(65) + "x", true, ""},  // not JSON either
  };
  for (const auto& c : cases) {
    auto read = ParseLeniently(c.text);
    EXPECT_EQ(read.too_deep, c.too_deep) << c.text.substr(0, 80);
    if (c.read.empty()) {
      EXPECT_TRUE(read.doc.is_discarded()) << c.text.substr(0, 80);
    } else {
      EXPECT_EQ(read.doc, Json::parse(c.read)) << c.text.substr(0, 80);
    }
  }
}

}  // namespace
}  // namespace pellar::rpc

/*
 * Exercises the logger: how FormatLine renders a message with key=value fields, how it escapes
 * control bytes, and which levels file output keeps with what timestamp. It also checks the colour
 * on standard error in debug mode, a second Init, and the exit code of Fatal. Each test that calls
 * Init reads back only the file or stream it set up itself.
 */
#include "lib/log/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "testing/temp_dir.h"

namespace pellar::log {
namespace {

TEST(LogTest, FormatsFieldsQuotingWhereNeeded) {
  EXPECT_EQ(FormatLine("command start", {{"cmd", "app.info"}, {"n", 3}}),
            "command start cmd=app.info n=3");
  // An Error value is written as its message, quoted because it holds spaces, with the inner
  // quotes backslash-escaped; an empty value shows as a pair of quotes.
  EXPECT_EQ(FormatLine("failed", {{"error", pellar::Error("no \"such\" file")}, {"empty", ""}}),
            R"(failed error="no \"such\" file" empty="")");
}

TEST(LogTest, ControlCharactersAreEscapedInMessagesAndValues) {
  using namespace std::string_literals;
  struct Case {
    std::string raw, in_message, as_value;
  };
  // In a message, control bytes become backslash escapes and the text stays bare; as a value,
  // escaped text is also quoted and a backslash is doubled, while bytes at or above 0x80 pass
  // through unchanged.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"a\rb", R"(a\rb)", R"("a\rb")"},
      {"two\nlines", R"(two\nlines)", R"("two\nlines")"},
      {"\x1b[2Jclear", R"(\x1b[2Jclear)", R"("\x1b[2Jclear")"},
      {"nul\0byte"s, R"(nul\x00byte)", R"("nul\x00byte")"},
      {"del\x7f", R"(del\x7f)", R"("del\x7f")"},
      {"tab\t\\", R"(tab\t\)", R"("tab\t\\")"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatLine(c.raw, {}), c.in_message);
    EXPECT_EQ(FormatLine("m", {{"v", c.raw}}), "m v=" + c.as_value);
  }
}

TEST(LogTest, ALogLineFromOutsideTextHoldsNoControlCharacter) {
  pellar::testing::TempDir dir;
  auto path = dir / "pellar_log_escape_test.log";
  ASSERT_TRUE(Init({.debug = false, .file = path}));
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL bytes in the strings; without it each string would end at
  // its first NUL.
  Error("could not unmarshal message ({\"cmd\":\"x\r\x1b]0;owned\x07\0\"})"s,
        {{"cmd", "a\rb\x1b[31m\0"s}});
  Flush();
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // Only the final newline may be a control byte, so every other one must have been escaped.
  for (char c : text.substr(0, text.size() - 1))
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << int(c) << " in " << text;
  EXPECT_NE(text.find(R"(x\r\x1b]0;owned\x07\x00)"), std::string::npos) << text;
}

TEST(LogTest, FileLogKeepsWarnAndAboveWithMicrosecondTimeStamp) {
  pellar::testing::TempDir dir;
  auto path = dir / "pellar_log_test.log";
  ASSERT_TRUE(Init({.debug = false, .file = path}));
  Info("not kept");
  Warn("kept", {{"cmd", "x.y"}});
  Flush();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("not kept"), std::string::npos);
  // Six fractional digits, then a numeric offset with or without a colon; whitespace pads the
  // level name before the message.
  std::regex line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:?\d\d\s+warn\s+kept cmd=x\.y\n)");
  EXPECT_TRUE(std::regex_search(text.str(), line)) << text.str();
}

// Debug mode writes debug lines, in colour, to standard error (what the death test reads).
TEST(LogTest, DebugModeWritesToStandardErrorInColour) {
  // Runs in a child process so that sending log lines to standard error leaves the other tests
  // alone; the pattern expects escape sequences around the level name.
  EXPECT_EXIT(
      {
        if (!Init({.debug = true})) _exit(2);
        Debug("seen", {{"where", "stderr"}});
        Flush();
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "\x1b\\[[0-9;]*mdebug\x1b\\[[0-9;]*m seen where=stderr");
}

TEST(LogTest, InitCanBeCalledAgain) {
  pellar::testing::TempDir dir;
  auto path = dir / "pellar_log_again.log";
  ASSERT_TRUE(Init({.debug = true}));
  // The second Init replaces the debug setup, so an error line now lands in the new file.
  ASSERT_TRUE(Init({.debug = false, .file = path}));
  Error("kept");
  Flush();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("kept"), std::string::npos);
}

TEST(LogTest, FatalEndsProcessWithCodeOne) {
  EXPECT_EXIT(Fatal("boom"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace pellar::log
